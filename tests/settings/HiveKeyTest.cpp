/*
 * Tests HiveKey and HiveFile, which keep registry keys in a text file that starts with "Windows
 * Registry Editor Version 5.00". The tests cover creating the file and its folders with owner-only
 * modes, and setting and querying values through size-then-data calls. They check that saves
 * replace the file by rename and clear leftover temporaries only under the lock. They check that
 * unparseable files, folders and FIFOs are refused. Forked copies check that an open waits for
 * another copy's key and that concurrent writers lose no values. Each fixture test works on the
 * hive path of the fixture's HiveFolder.
 */
#include "settings/HiveKey.h"

#include "base/PrivateFile.h"
#include "support/HiveFolder.h"
#include "support/ScopedEnv.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const std::string kSubKey = "SOFTWARE\\Brimwick";
const std::string kKey = "HKEY_CURRENT_USER\\SOFTWARE\\Brimwick";
// The file holding only the key. Tests that add a value line cut off this trailing blank line
// first.
const std::string kEmptyHive = HiveStart() + "\r\n";

RegStatus SetText(HiveKey& key, const std::string& name, const std::string& text) {
    // The size includes the terminating NUL: "api-key" is sent as 8 bytes.
    return key.SetValue(name, RegType::Sz, reinterpret_cast<const uint8_t*>(text.c_str()),
                        static_cast<uint32_t>(text.size() + 1));
}

// Makes two calls: one with null data to learn the size, one to fetch the bytes. The result keeps
// the NUL, which is why the expectations build strings such as ("old\0", 4).
std::optional<std::string> QueryText(const HiveKey& key, const std::string& name) {
    uint32_t size = 0;
    if (key.QueryValue(name, nullptr, nullptr, &size) != RegStatus::Success)
        return std::nullopt;
    std::string data(size, '\0');
    if (key.QueryValue(name, nullptr, reinterpret_cast<uint8_t*>(data.data()), &size) !=
        RegStatus::Success)
        return std::nullopt;
    return data;
}

class HiveKeyTest : public testing::Test {
protected:
    HiveFolder folder;
    // Works because folder is declared, and so initialised, before hive.
    const std::string hive = folder.HivePath();
    std::unique_ptr<HiveKey> key;
};

TEST_F(HiveKeyTest, FirstOpenCreatesAnOwnerOnlyFileWithTheKey) {
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ReadWholeFile(hive), kEmptyHive);
    // The hive and its lock are owner-only files, and both folders made for it are owner-only too.
    EXPECT_EQ(ModeOf(hive), 0600u);
    EXPECT_EQ(ModeOf((folder.Path() / "config" / "ocrsnap").string()), 0700u);
    EXPECT_EQ(ModeOf((folder.Path() / "config").string()), 0700u);
    EXPECT_EQ(ModeOf(hive + ".lock"), 0600u);
}

TEST_F(HiveKeyTest, OpeningAnExistingKeyDoesNotRewriteTheFile) {
    const std::string text = kEmptyHive + "; kept\r\n";
    WriteWholeFile(hive, text);
    const ino_t before = InodeOf(hive);
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    // An unchanged inode shows that opening neither rewrote nor replaced the file.
    EXPECT_EQ(InodeOf(hive), before);
    EXPECT_EQ(ReadWholeFile(hive), text);
}

TEST_F(HiveKeyTest, MissingKeyIsAddedAndOtherKeysAreKept) {
    const std::string other = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                              "\"X\"=hex:01\r\n";
    WriteWholeFile(hive, other);
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    // The missing key is appended after a blank line, and the other key's text stays byte for
    // byte.
    EXPECT_EQ(ReadWholeFile(hive), other + "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\r\n");
}

TEST_F(HiveKeyTest, SetValueReplacesTheFileAtOnceWithoutLeavingTemporaries) {
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    const ino_t before = InodeOf(hive);
    ASSERT_EQ(SetText(*key, "ID", "api-key"), RegStatus::Success);
    // Written while the key is still open, by a rename over the old file.
    EXPECT_EQ(ReadWholeFile(hive), "Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n"
                                   "\"ID\"=\"api-key\"\r\n\r\n");
    // A new inode shows the file was replaced, not rewritten in place.
    EXPECT_NE(InodeOf(hive), before);
    EXPECT_EQ(ModeOf(hive), 0600u);
    EXPECT_EQ(FolderEntries(folder.Path() / "config" / "ocrsnap"),
              (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(HiveKeyTest, StringsAreUtf16InTheFileAndUtf8ToTheCaller) {
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    ASSERT_EQ(SetText(*key, "ID", "密钥"), RegStatus::Success);
    RegType type = RegType::None;
    uint32_t size = 0;
    ASSERT_EQ(key->QueryValue("ID", &type, nullptr, &size), RegStatus::Success);
    EXPECT_EQ(type, RegType::Sz);
    EXPECT_EQ(size, 7u); // two 3-byte characters and the terminator
    EXPECT_EQ(QueryText(*key, "ID"), std::string("密钥\0", 7));
    // A reader of the file sees the same value, written as UTF-16LE by Windows' rules.
    const RegFile file = RegFile::Parse(ReadWholeFile(hive));
    // The file holds 6 bytes, against the 7 the caller sees: two 2-byte units and a 2-byte
    // terminator.
    EXPECT_EQ(file.FindValue(kKey, "ID")->data,
              (std::vector<uint8_t>{0xc6, 0x5b, 0xa5, 0x94, 0, 0}));
}

TEST_F(HiveKeyTest, QueryReportsMissingValuesAndSmallBuffers) {
    WriteWholeFile(hive, kEmptyHive.substr(0, kEmptyHive.size() - 2) + "\"N\"=dword:00000102\r\n");
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    uint32_t size = 0;
    // A value that does not exist gives FileNotFound, as in the registry API.
    EXPECT_EQ(key->QueryValue("ID", nullptr, nullptr, &size), RegStatus::FileNotFound);
    uint8_t data[4] = {};
    size = 3;
    // A 3-byte buffer is too small for a dword. The call answers MoreData and sets size to the 4
    // bytes needed.
    EXPECT_EQ(key->QueryValue("N", nullptr, data, &size), RegStatus::MoreData);
    EXPECT_EQ(size, 4u);
    RegType type = RegType::None;
    EXPECT_EQ(key->QueryValue("N", &type, data, &size), RegStatus::Success);
    EXPECT_EQ(type, RegType::Dword);
    // dword:00000102 is returned little-endian, so the low byte 0x02 comes first, then 0x01.
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 1);
}

TEST_F(HiveKeyTest, HiveThatIsALinkStaysALinkToTheNewText) {
    const std::string target = (folder.Path() / "dotfiles" / "user.reg").string();
    WriteWholeFile(target, kEmptyHive);
    std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
    std::filesystem::create_symlink(target, hive);
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    ASSERT_EQ(SetText(*key, "ID", "linked"), RegStatus::Success);
    EXPECT_TRUE(std::filesystem::is_symlink(hive));
    EXPECT_NE(ReadWholeFile(target).find("\"ID\"=\"linked\""), std::string::npos);
    // The save went through the link to the target, and left no temporary beside it.
    EXPECT_EQ(FolderEntries(folder.Path() / "dotfiles"), std::vector<std::string>{"user.reg"});
}

TEST_F(HiveKeyTest, UnparseableFileIsRefusedAndLeftAlone) {
    const std::string garbage =
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\"ID\"=\"x\"";
    WriteWholeFile(hive, garbage);
    std::string cause;
    EXPECT_EQ(HiveKey::Create(kSubKey, key, hive, &cause), RegStatus::BadDatabase);
    EXPECT_EQ(key, nullptr);
    // The cause names the line. A REGEDIT4 header is refused, the file is not touched and no key
    // is handed out.
    EXPECT_EQ(cause, "line 1: the first line is not \"Windows Registry Editor Version 5.00\"");
    EXPECT_EQ(ReadWholeFile(hive), garbage);
}

TEST_F(HiveKeyTest, HiveThatIsAFolderCannotBeOpened) {
    std::filesystem::create_directories(hive);
    std::string cause;
    EXPECT_EQ(HiveKey::Create(kSubKey, key, hive, &cause), RegStatus::CantOpen);
    EXPECT_EQ(key, nullptr);
    // The cause is the system's message for EISDIR.
    EXPECT_EQ(cause, std::strerror(EISDIR));
}

// Opening a FIFO for reading would wait for a writer that never comes.
TEST_F(HiveKeyTest, HiveThatIsAFifoCannotBeOpenedAndIsNotWaitedFor) {
    // mkfifo needs the parent folder, which Create would otherwise make itself.
    std::filesystem::create_directories(folder.Path() / "config" / "ocrsnap");
    ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0);
    RegStatus status = RegStatus::Success;
    EXPECT_TRUE(EndsWithoutAWriter(hive, [&] { status = HiveKey::Create(kSubKey, key, hive); }));
    EXPECT_EQ(status, RegStatus::CantOpen);
    EXPECT_EQ(key, nullptr);
    EXPECT_TRUE(std::filesystem::is_fifo(hive));
}

TEST_F(HiveKeyTest, FolderThatCannotBeMadeFailsTheOpen) {
    // A file in the place of the config/ocrsnap folder stops the folder from being made.
    WriteWholeFile((folder.Path() / "config" / "ocrsnap").string(), "a file, not a folder");
    EXPECT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::CantOpen);
    EXPECT_EQ(key, nullptr);
}

TEST_F(HiveKeyTest, ClosedKeyTakesNoCalls) {
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    EXPECT_EQ(key->Close(), RegStatus::Success);
    uint32_t size = 0;
    // Once closed, every call answers InvalidHandle, including a second Close.
    EXPECT_EQ(key->QueryValue("ID", nullptr, nullptr, &size), RegStatus::InvalidHandle);
    EXPECT_EQ(SetText(*key, "ID", "x"), RegStatus::InvalidHandle);
    EXPECT_EQ(key->Close(), RegStatus::InvalidHandle);
}

// A write that fails half-way (here: the file size limit) leaves the old file whole.
TEST_F(HiveKeyTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string text = kEmptyHive.substr(0, kEmptyHive.size() - 2) + "\"ID\"=\"old\"\r\n";
    WriteWholeFile(hive, text);
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 150 bytes is less than the new file with a 400-byte value. Because SIGXFSZ is ignored, the
    // write fails with an error instead of ending the test process.
    small.rlim_cur = 150;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const RegStatus status = SetText(*key, "ID", std::string(400, 'n'));
    // The limit and handler are put back before any check, so the expectations and later tests
    // write freely.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(status, RegStatus::CantWrite);
    EXPECT_EQ(ReadWholeFile(hive), text);
    // The value the key returns also stays the old one, not only the file.
    EXPECT_EQ(QueryText(*key, "ID"), std::string("old\0", 4));
    EXPECT_EQ(FolderEntries(folder.Path() / "config" / "ocrsnap"),
              (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

// A save killed between making its temporary file "user.reg.new-XXXXXX" and the rename
// leaves that file behind, with the keys in it. The next save, under the lock, removes such
// files and nothing else: not files of other names (a user's "user.reg.backup" among them),
// links, folders, or files it did not make.
TEST_F(HiveKeyTest, NextSaveRemovesTemporaryFilesOfKilledSaves) {
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    const std::filesystem::path hiveFolder = std::filesystem::path(hive).parent_path();
    const auto place = [&](const std::string& name, mode_t mode) {
        // The content looks like keys, so removing a file by mistake would matter.
        WriteWholeFile((hiveFolder / name).string(), "\"KEY\"=\"secret\"");
        chmod((hiveFolder / name).c_str(), mode);
    };
    // These two names match the pattern: "user.reg.new-" followed by six letters or digits.
    place("user.reg.new-a1B2c3", 0600);
    place("user.reg.new-ZZZZZZ", 0600);
    // Each of these differs from the pattern in one way: another base name, a hyphen in the
    // suffix, five or seven characters, an extra extension, or no "new-".
    const std::vector<std::string> others = {"other.reg.new-a1B2c3", "user.reg.new-a1-2c3",
                                             "user.reg.new-a1B2c",   "user.reg.new-a1B2c3.txt",
                                             "user.reg.new-a1B2c3d", "user.reg.a1B2c3",
                                             "user.reg.backup",      "user.reg.bak"};
    for (const std::string& name : others)
        place(name, 0600);
    place("user.reg.new-Mod644", 0644); // not made by a save, which makes its files 0600
    std::filesystem::create_directory(hiveFolder / "user.reg.new-Dir123");
    // A folder and a link with matching names must also stay.
    std::filesystem::create_symlink(hive, hiveFolder / "user.reg.new-Lnk123");

    ASSERT_EQ(SetText(*key, "ID", "x"), RegStatus::Success);

    std::vector<std::string> kept = others;
    kept.insert(kept.end(), {"user.reg", "user.reg.new-Dir123", "user.reg.new-Lnk123",
                             "user.reg.new-Mod644", "user.reg.lock"});
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(FolderEntries(hiveFolder), kept);
}

// Without the lock another copy may be between making its temporary file and the rename:
// a write then leaves every other file alone.
TEST_F(HiveKeyTest, WriteWithoutTheLockLeavesTemporaryFilesAlone) {
    // A temporary named like a save's, with a save's 0600 mode.
    WriteWholeFile(hive + ".new-a1B2c3", "");
    chmod((hive + ".new-a1B2c3").c_str(), 0600);
    HiveFile file(hive);
    // No Lock has been taken, so this write keeps the temporary, and no lock file exists yet.
    file.WriteAtomically(kEmptyHive);
    EXPECT_EQ(FolderEntries(std::filesystem::path(hive).parent_path()),
              (std::vector<std::string>{"user.reg", "user.reg.new-a1B2c3"}));
    // After Lock, the same write removes the temporary, and the lock file appears next to the
    // hive.
    file.Lock();
    file.WriteAtomically(kEmptyHive);
    EXPECT_EQ(FolderEntries(std::filesystem::path(hive).parent_path()),
              (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

// While one copy has the key open, another copy's open waits, so it reads what the
// first one wrote rather than the file from before.
TEST_F(HiveKeyTest, SecondCopyWaitsForTheFirstToCloseTheKey) {
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    // Releases the parent's key so that the child can open its own.
    key.reset();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<HiveKey> childKey;
        if (HiveKey::Create(kSubKey, childKey, hive) != RegStatus::Success)
            _exit(2);
        (void)!write(ready[1], "x", 1);
        // Holding the key for 300 ms makes the parent's open wait while the child is still
        // writing.
        usleep(300 * 1000);
        // Exit codes 2 and 3 tell a failed open from a failed write.
        _exit(SetText(*childKey, "ID", "from the first copy") == RegStatus::Success ? 0 : 3);
    }
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    ASSERT_EQ(HiveKey::Create(kSubKey, key, hive), RegStatus::Success);
    // 19 characters plus the NUL make 20.
    EXPECT_EQ(QueryText(*key, "ID"), std::string("from the first copy\0", 20));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two copies that write at the same time lose none of each other's values and never
// leave a torn file.
TEST_F(HiveKeyTest, ConcurrentWritersLoseNothing) {
    constexpr int kRounds = 25;
    std::vector<pid_t> children;
    for (int copy = 0; copy < 2; ++copy) {
        const pid_t child = fork();
        if (child == 0) {
            for (int round = 0; round < kRounds; ++round) {
                // Each round opens a new key, which reads what the other copy has written. The key
                // is dropped at the end of the round.
                std::unique_ptr<HiveKey> childKey;
                if (HiveKey::Create(kSubKey, childKey, hive) != RegStatus::Success)
                    _exit(2);
                const std::string name = "V" + std::to_string(copy) + "_" + std::to_string(round);
                if (SetText(*childKey, name, name) != RegStatus::Success)
                    _exit(3);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // All 50 names must be in the final file.
    const RegFile file = RegFile::Parse(ReadWholeFile(hive));
    for (int copy = 0; copy < 2; ++copy)
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(
                file.FindValue(kKey, "V" + std::to_string(copy) + "_" + std::to_string(round)))
                << copy << " " << round;
}

TEST(HiveFilePath, FollowsXdgConfigHomeOrFallsBackToDotConfig) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(HiveFile::DefaultPath(), "/srv/cfg/ocrsnap/user.reg");
    }
    // An unset, empty or relative XDG_CONFIG_HOME is ignored in favour of HOME/.config.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(HiveFile::DefaultPath(), "/home/someone/.config/ocrsnap/user.reg")
            << (ignored ? ignored : "(unset)");
    }
}

} // namespace
