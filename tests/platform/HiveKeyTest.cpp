/*
 * These tests cover THiveKey, a registry-style key kept as a text file in the Windows .reg export
 * format, inside a per-user config folder with a sibling ".lock" file. Create opens the named key,
 * creating the folders, the file or the key's section as needed, and refuses files it cannot
 * parse. SetValue writes the whole file anew and puts it in place, so a failed write leaves the
 * old file and no temporary. QueryValue follows the two-call size-then-data pattern. Forked
 * processes show that one copy's open key makes another copy's open wait, so concurrent writers
 * lose no values. The last test covers where the file lives by default.
 */
#include "platform/HiveKey.h"

#include "HiveTestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// SubKey is what Create takes, relative to HKEY_CURRENT_USER. Key is the full section name that
// TRegFile lookups use.
const std::string SubKey = "SOFTWARE\\Brimwick";
const std::string Key = "HKEY_CURRENT_USER\\SOFTWARE\\Brimwick";
// The exact text Create writes for a new file: the header, a blank line, the section line and a
// blank line, all with CRLF line ends.
const std::string EmptyHive = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\r\n";

// The size counts the terminating NUL, so "api-key" is passed as 8 bytes.
long SetText(THiveKey& key, const std::string& name, const std::string& text) {
    return key.SetValue(name, REG_SZ, reinterpret_cast<const uint8_t*>(text.c_str()),
                        static_cast<uint32_t>(text.size() + 1));
}

// The first call has no buffer and only learns the size; the second fills a string of that size.
// The result keeps the trailing NUL, which is why the expected strings carry an explicit "\0".
std::optional<std::string> QueryText(const THiveKey& key, const std::string& name) {
    uint32_t size = 0;
    if (key.QueryValue(name, nullptr, nullptr, &size) != RegSuccess)
        return std::nullopt;
    std::string data(size, '\0');
    if (key.QueryValue(name, nullptr, reinterpret_cast<uint8_t*>(data.data()), &size) != RegSuccess)
        return std::nullopt;
    return data;
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorting makes the comparison with a fixed list independent of directory order.
    std::sort(names.begin(), names.end());
    return names;
}

class HiveKeyTest : public testing::Test {
protected:
    HiveTestFolder folder;
    // This relies on member order: folder is declared first, so it exists before HivePath is
    // called.
    const std::string hive = folder.HivePath();
    std::unique_ptr<THiveKey> key;
};

TEST_F(HiveKeyTest, FirstOpenCreatesAnOwnerOnlyFileWithTheKey) {
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(ReadWholeFile(hive), EmptyHive);
    EXPECT_EQ(PermissionsOf(hive), 0600u);
    // Both the config folder and the program's folder under it are created owner-only.
    EXPECT_EQ(PermissionsOf((folder.Path() / "config" / "ocrsnap").string()), 0700u);
    EXPECT_EQ(PermissionsOf((folder.Path() / "config").string()), 0700u);
    EXPECT_EQ(PermissionsOf(hive + ".lock"), 0600u);
}

TEST_F(HiveKeyTest, OpeningAnExistingKeyDoesNotRewriteTheFile) {
    // Appending a comment line shows whether Create leaves existing text untouched.
    const std::string text = EmptyHive + "; kept\r\n";
    WriteWholeFile(hive, text);
    const ino_t before = InodeOf(hive);
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    // The same inode shows the file was not replaced.
    EXPECT_EQ(InodeOf(hive), before);
    EXPECT_EQ(ReadWholeFile(hive), text);
}

TEST_F(HiveKeyTest, MissingKeyIsAddedAndOtherKeysAreKept) {
    const std::string other = "Windows Registry Editor Version 5.00\r\n\r\n"
                              "[HKEY_CURRENT_USER\\SOFTWARE\\Other]\r\n"
                              "\"X\"=hex:01\r\n";
    WriteWholeFile(hive, other);
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    // The missing section is appended after a blank line, and the other key's value is left as it
    // was.
    EXPECT_EQ(ReadWholeFile(hive), other + "\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\r\n");
}

TEST_F(HiveKeyTest, SetValueReplacesTheFileAtOnceWithoutLeavingTemporaries) {
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    const ino_t before = InodeOf(hive);
    ASSERT_EQ(SetText(*key, "ID", "api-key"), RegSuccess);
    // Written while the key is still open, by a rename over the old file.
    EXPECT_EQ(ReadWholeFile(hive), "Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n"
                                   "\"ID\"=\"api-key\"\r\n\r\n");
    // A new inode shows the file was replaced rather than written in place.
    EXPECT_NE(InodeOf(hive), before);
    EXPECT_EQ(PermissionsOf(hive), 0600u);
    // Only the hive and its lock remain, so no temporary was left behind.
    EXPECT_EQ(FolderEntries(folder.Path() / "config" / "ocrsnap"),
              (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

TEST_F(HiveKeyTest, StringsAreUtf16InTheFileAndUtf8ToTheCaller) {
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    ASSERT_EQ(SetText(*key, "ID", "密钥"), RegSuccess);
    uint32_t type = 0;
    uint32_t size = 0;
    ASSERT_EQ(key->QueryValue("ID", &type, nullptr, &size), RegSuccess);
    EXPECT_EQ(type, REG_SZ);
    // Each character takes three bytes in UTF-8, so 3 + 3 + 1 = 7.
    EXPECT_EQ(size, 7u); // two 3-byte characters and the terminator
    EXPECT_EQ(QueryText(*key, "ID"), std::string("密钥\0", 7));
    // A reader of the file sees the same value, written as UTF-16LE by Windows' rules.
    const TRegFile file = TRegFile::Parse(ReadWholeFile(hive));
    // The file holds six bytes: two UTF-16LE code units plus a two-byte terminator, against the
    // seven UTF-8 bytes the caller sees.
    EXPECT_EQ(file.FindValue(Key, "ID")->Data,
              (std::vector<uint8_t>{0xc6, 0x5b, 0xa5, 0x94, 0, 0}));
}

TEST_F(HiveKeyTest, QueryReportsMissingValuesAndSmallBuffers) {
    // Dropping the final "\r\n" puts the value line right under the section line. dword:00000102
    // is 0x102, stored little-endian, so data[0] is 2 and data[1] is 1.
    WriteWholeFile(hive, EmptyHive.substr(0, EmptyHive.size() - 2) + "\"N\"=dword:00000102\r\n");
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    uint32_t size = 0;
    EXPECT_EQ(key->QueryValue("ID", nullptr, nullptr, &size), RegFileNotFound);
    uint8_t data[4] = {};
    // A 3-byte buffer is too small for a DWORD, so the call fails with RegMoreData and reports the
    // 4 bytes needed.
    size = 3;
    EXPECT_EQ(key->QueryValue("N", nullptr, data, &size), RegMoreData);
    EXPECT_EQ(size, 4u);
    uint32_t type = 0;
    // size still holds the 4 reported by the failed call, so this call succeeds.
    EXPECT_EQ(key->QueryValue("N", &type, data, &size), RegSuccess);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data[0], 2);
    EXPECT_EQ(data[1], 1);
}

TEST_F(HiveKeyTest, HiveThatIsALinkStaysALinkToTheNewText) {
    const std::string target = (folder.Path() / "dotfiles" / "user.reg").string();
    WriteWholeFile(target, EmptyHive);
    std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
    // The hive path is a symlink into another folder; the write must update the target and keep
    // the link.
    std::filesystem::create_symlink(target, hive);
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    ASSERT_EQ(SetText(*key, "ID", "linked"), RegSuccess);
    EXPECT_TRUE(std::filesystem::is_symlink(hive));
    EXPECT_NE(ReadWholeFile(target).find("\"ID\"=\"linked\""), std::string::npos);
    // Nothing besides the target is left in its folder.
    EXPECT_EQ(FolderEntries(folder.Path() / "dotfiles"), std::vector<std::string>{"user.reg"});
}

TEST_F(HiveKeyTest, UnparseableFileIsRefusedAndLeftAlone) {
    // This has a REGEDIT4 header and no final line end. It is refused with RegBadDatabase, no key
    // is handed out and the file is unchanged.
    const std::string garbage =
        "REGEDIT4\r\n[HKEY_CURRENT_USER\\SOFTWARE\\Brimwick]\r\n\"ID\"=\"x\"";
    WriteWholeFile(hive, garbage);
    EXPECT_EQ(THiveKey::Create(SubKey, key, hive), RegBadDatabase);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(ReadWholeFile(hive), garbage);
}

TEST_F(HiveKeyTest, HiveThatIsAFolderCannotBeOpened) {
    std::filesystem::create_directories(hive);
    EXPECT_EQ(THiveKey::Create(SubKey, key, hive), RegCantOpen);
    EXPECT_EQ(key, nullptr);
}

TEST_F(HiveKeyTest, FolderThatCannotBeMadeFailsTheOpen) {
    // A file sits where the program's folder would go, so the folder cannot be made.
    WriteWholeFile((folder.Path() / "config" / "ocrsnap").string(), "a file, not a folder");
    EXPECT_EQ(THiveKey::Create(SubKey, key, hive), RegCantOpen);
    EXPECT_EQ(key, nullptr);
}

TEST_F(HiveKeyTest, ClosedKeyTakesNoCalls) {
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    // After Close, every call, including a second Close, gives RegInvalidHandle.
    EXPECT_EQ(key->Close(), RegSuccess);
    uint32_t size = 0;
    EXPECT_EQ(key->QueryValue("ID", nullptr, nullptr, &size), RegInvalidHandle);
    EXPECT_EQ(SetText(*key, "ID", "x"), RegInvalidHandle);
    EXPECT_EQ(key->Close(), RegInvalidHandle);
}

// A write that fails half-way (here: the file size limit) leaves the old file whole.
TEST_F(HiveKeyTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    const std::string text = EmptyHive.substr(0, EmptyHive.size() - 2) + "\"ID\"=\"old\"\r\n";
    WriteWholeFile(hive, text);
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // 150 bytes is below the size of the new text, which carries a 400-character value, so the
    // write fails part way.
    small.rlim_cur = 150;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const long status = SetText(*key, "ID", std::string(400, 'n'));
    // The limit and handler are restored before any assertion, so later file writes are not cut
    // short.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(status, RegCantWrite);
    EXPECT_EQ(ReadWholeFile(hive), text);
    // The key's own view also still has the old value.
    EXPECT_EQ(QueryText(*key, "ID"), std::string("old\0", 4));
    EXPECT_EQ(FolderEntries(folder.Path() / "config" / "ocrsnap"),
              (std::vector<std::string>{"user.reg", "user.reg.lock"}));
}

// While one copy has the key open, another copy's open waits, so it reads what the
// first one wrote rather than the file from before.
TEST_F(HiveKeyTest, SecondCopyWaitsForTheFirstToCloseTheKey) {
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    // The parent's key is dropped so that only the child holds the key open while it sleeps.
    key.reset();
    int ready[2];
    // The pipe tells the parent the child has opened its key.
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        std::unique_ptr<THiveKey> childKey;
        if (THiveKey::Create(SubKey, childKey, hive) != RegSuccess)
            _exit(2);
        (void)!write(ready[1], "x", 1);
        usleep(300 * 1000);
        // Exit codes 2 and 3 tell a failed open apart from a failed write.
        _exit(SetText(*childKey, "ID", "from the first copy") == RegSuccess ? 0 : 3);
    }
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    close(ready[0]);
    // This open waits until the child has written and ended, which is why it sees the child's
    // value.
    ASSERT_EQ(THiveKey::Create(SubKey, key, hive), RegSuccess);
    // 19 characters plus the terminator make 20 bytes.
    EXPECT_EQ(QueryText(*key, "ID"), std::string("from the first copy\0", 20));
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Two copies that write at the same time lose none of each other's values and never
// leave a torn file.
TEST_F(HiveKeyTest, ConcurrentWritersLoseNothing) {
    constexpr int Rounds = 25;
    std::vector<pid_t> children;
    for (int copy = 0; copy < 2; ++copy) {
        const pid_t child = fork();
        if (child == 0) {
            for (int round = 0; round < Rounds; ++round) {
                // A fresh key each round makes every write start from the latest file.
                std::unique_ptr<THiveKey> childKey;
                if (THiveKey::Create(SubKey, childKey, hive) != RegSuccess)
                    _exit(2);
                const std::string name = "V" + std::to_string(copy) + "_" + std::to_string(round);
                if (SetText(*childKey, name, name) != RegSuccess)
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
    // All 50 names, 2 copies times 25 rounds, must be in the final file.
    const TRegFile file = TRegFile::Parse(ReadWholeFile(hive));
    for (int copy = 0; copy < 2; ++copy)
        for (int round = 0; round < Rounds; ++round)
            EXPECT_TRUE(
                file.FindValue(Key, "V" + std::to_string(copy) + "_" + std::to_string(round)))
                << copy << " " << round;
}

// Sets or clears one environment variable for a test and restores it afterwards.
class ScopedEnv {
public:
    // The previous value is saved before changing anything; a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HiveFilePath, FollowsXdgConfigHomeOrFallsBackToDotConfig) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/cfg");
        EXPECT_EQ(THiveFile::DefaultPath(), "/srv/cfg/ocrsnap/user.reg");
    }
    // A variable that is unset, empty or relative is ignored, and the path falls back to
    // HOME/.config.
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/cfg"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", ignored);
        EXPECT_EQ(THiveFile::DefaultPath(), "/home/someone/.config/ocrsnap/user.reg")
            << (ignored ? ignored : "(unset)");
    }
}

} // namespace
