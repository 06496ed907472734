/*
 * Checks the private-file helpers inside a temporary folder. A write makes an owner-only (0600)
 * file, puts the new content in a temporary beside the name and renames it over the name; when the
 * name is a link, the file it links to is replaced. Reads tell a missing file apart from other
 * errors and refuse a FIFO without blocking. A refusing write mode rejects links and other users'
 * files, and folder creation makes owner-only folders. Failures are std::system_error carrying the
 * errno and the path.
 */
#include "base/PrivateFile.h"

#include "support/TempFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The errno a call fails with, or 0 when it does not fail.
template <typename Call> int ErrorOf(Call call) {
    // Other exceptions are not caught here and reach the test itself.
    try {
        call();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

class PrivateFileTest : public testing::Test {
protected:
    TempFolder folder{"ocrsnap-base"};
    // The path lies in the test's own folder and does not exist until a test creates it.
    const std::string file = folder.Path() + "/keys.env";
};

TEST_F(PrivateFileTest, WriteMakesAnOwnerOnlyFileAndReplacesItWhole) {
    WritePrivateFile(file, "first");
    EXPECT_EQ(ReadWholeFile(file), "first");
    EXPECT_EQ(ModeOf(file), 0600u);
    // The mode is loosened so the second write has to set 0600 again rather than keep what it
    // finds.
    fs::permissions(file, fs::perms(0644));
    // The length is given explicitly so the zero byte and the text after it are written and read
    // back too.
    WritePrivateFile(file, std::string("second\0with a zero", 18));
    EXPECT_EQ(ReadWholeFile(file), std::string("second\0with a zero", 18));
    EXPECT_EQ(ModeOf(file), 0600u);
    // No temporary file is left beside the name.
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"keys.env"});
}

TEST_F(PrivateFileTest, LinkedFileIsReplacedAndTheLinkKept) {
    fs::create_directory(folder.Path() + "/dotfiles");
    const std::string target = folder.Path() + "/dotfiles/keys.env";
    WritePrivateFile(target, "old");
    fs::create_symlink(target, file);
    WritePrivateFile(file, "new");
    // The name stays a symlink while its target gets the new content, and the target's folder
    // holds no temporary.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(FolderEntries(folder.Path() + "/dotfiles"), std::vector<std::string>{"keys.env"});
}

TEST_F(PrivateFileTest, FailedWriteNamesTheFileAndLeavesNoTemporary) {
    const std::string missing = folder.Path() + "/no such folder/keys.env";
    try {
        WritePrivateFile(missing, "text");
        FAIL() << "a write into a missing folder succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
    // Renaming onto a folder fails after the temporary file was written.
    fs::create_directory(file);
    // The rename fails with EISDIR, and the listing that follows shows the temporary was removed
    // again.
    EXPECT_EQ(ErrorOf([&] { WritePrivateFile(file, "text"); }), EISDIR);
    EXPECT_EQ(FolderEntries(folder.Path()), std::vector<std::string>{"keys.env"});
}

// The leftovers of a linked file's writes lie beside the file it links to.
TEST_F(PrivateFileTest, LeftoversAreLookedForBesideTheReplacedFile) {
    fs::create_directory(folder.Path() + "/dotfiles");
    const std::string target = folder.Path() + "/dotfiles/keys.env";
    WritePrivateFile(target, "keys");
    fs::create_symlink(target, file);
    // One leftover-like name is planted beside the link's target and one beside the link. The
    // checks below show that only the one beside the target is removed.
    for (const std::string& leftover : {target + ".new-Ab12Cd", file + ".new-Ab12Cd"})
        WritePrivateFile(leftover, "keys");
    RemoveWriteLeftovers(file);
    EXPECT_EQ(FolderEntries(folder.Path() + "/dotfiles"), std::vector<std::string>{"keys.env"});
    EXPECT_EQ(FolderEntries(folder.Path()),
              (std::vector<std::string>{"dotfiles", "keys.env", "keys.env.new-Ab12Cd"}));
}

TEST_F(PrivateFileTest, ReadTellsAMissingFileFromOtherFailures) {
    // A missing file gives nullopt here but ENOENT from ReadWholeFile. An empty file gives an
    // empty string, not nullopt, and a folder gives EISDIR.
    EXPECT_EQ(ReadFileIfPresent(file), std::nullopt);
    EXPECT_EQ(ErrorOf([&] { ReadWholeFile(file); }), ENOENT);
    WritePrivateFile(file, "");
    EXPECT_EQ(ReadFileIfPresent(file), std::string());
    EXPECT_EQ(ErrorOf([&] { ReadFileIfPresent(folder.Path()); }), EISDIR);
}

// A FIFO where a file belongs (keys.env of the provider, user.reg of the program) would
// keep an open for reading waiting until something writes to it.
TEST_F(PrivateFileTest, FifoIsRefusedWithoutWaitingForAWriter) {
    // Nothing ever opens this FIFO for writing, so a plain open for reading would block.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    struct Read {
        const char* name;
        std::function<void()> call;
    };
    const Read reads[] = {{"ReadWholeFile",
                           [&] {
                               ReadWholeFile(file);
                           }},
                          {"ReadFileIfPresent", [&] {
                               ReadFileIfPresent(file);
                           }}};
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        std::string refusal;
        EXPECT_TRUE(EndsWithoutAWriter(file, [&] {
            try {
                read.call();
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code().value(), EINVAL);
                refusal = error.what();
            }
        })) << "waited for a writer";
        EXPECT_NE(refusal.find(file + ", which is not a regular file"), std::string::npos)
            << refusal;
    }
}

// For a name in a folder that others may write: a link or another user's file there is
// refused, and neither it nor what it points to changes.
TEST_F(PrivateFileTest, RefusingWriterNeverFollowsALinkNorReplacesAnotherUsersFile) {
    const std::string victim = folder.Path() + "/victim";
    WriteWholeFile(victim, "the user's own");
    const auto link = [&] {
        fs::create_symlink(victim, file);
    };
    const auto theirs = [](const std::string& path) {
        // lchown changes the owner of a link itself, not of what it points to.
        return ::lchown(path.c_str(), 65534, 65534) == 0;
    };
    struct Case {
        const char* planted;
        std::function<bool()> plant; // false: could not be planted
        const char* cause;
    };
    const Case cases[] = {
        {"a link of the user's own",
         [&] {
             link();
             return true;
         },
         "it is a symbolic link"},
        {"a link of another user",
         [&] {
             link();
             return theirs(file);
         },
         "it is a symbolic link"},
        {"a file of another user",
         [&] {
             WriteWholeFile(file, "theirs");
             return theirs(file);
         },
         "it belongs to another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.planted);
        // Each case starts with the name absent.
        fs::remove(file);
        if (!c.plant()) {
            EXPECT_NE(::geteuid(), 0u) << "only root may give a file to another user";
            continue;
        }
        // A planted link is not read, since reading it would follow it to the victim.
        const std::string before = fs::is_symlink(file) ? "" : ReadWholeFile(file);
        try {
            WritePrivateFile(file, "four settings lines", FinalLink::Refuse);
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("refusing to write " + file + ": " + c.cause),
                      std::string::npos)
                << error.what();
        }
        // The victim keeps its content, which shows the link was not followed.
        EXPECT_EQ(ReadWholeFile(victim), "the user's own");
        if (!fs::is_symlink(file)) {
            EXPECT_EQ(ReadWholeFile(file), before);
        }
        // No temporary is left, and the planted entry is still there.
        EXPECT_EQ(FolderEntries(folder.Path()), (std::vector<std::string>{"keys.env", "victim"}));
    }

    // A file of the user's own, or none, is written beside the name and renamed onto it.
    fs::remove(file);
    WritePrivateFile(file, "first", FinalLink::Refuse);
    WritePrivateFile(file, "second", FinalLink::Refuse);
    EXPECT_EQ(ReadWholeFile(file), "second");
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(FolderEntries(folder.Path()), (std::vector<std::string>{"keys.env", "victim"}));
}

TEST_F(PrivateFileTest, FolderIsMadeOwnerOnlyAndFoldersAboveAreLeftAlone) {
    // The folder above is set to 0755 and must stay that way, since only the folders
    // MakePrivateFolder creates are made 0700.
    fs::permissions(folder.Path(), fs::perms(0755));
    const std::string inner = folder.Path() + "/a/b";
    MakePrivateFolder(inner);
    EXPECT_EQ(ModeOf(folder.Path() + "/a"), 0700u);
    EXPECT_EQ(ModeOf(inner), 0700u);
    EXPECT_EQ(ModeOf(folder.Path()), 0755u);

    // A folder that already exists with a looser mode is tightened to 0700.
    fs::permissions(inner, fs::perms(0755));
    MakePrivateFolder(inner);
    EXPECT_EQ(ModeOf(inner), 0700u);

    std::ofstream(folder.Path() + "/file") << "not a folder";
    // A regular file at the name, or standing where a folder above it should be, gives ENOTDIR.
    EXPECT_EQ(ErrorOf([&] { MakePrivateFolder(folder.Path() + "/file"); }), ENOTDIR);
    EXPECT_EQ(ErrorOf([&] { MakePrivateFolder(folder.Path() + "/file/below"); }), ENOTDIR);
}

TEST(FolderOf, CutsTheLastName) {
    EXPECT_EQ(FolderOf("/a/b/c"), "/a/b");
    // The root stays "/", and a bare name with no slash gives ".".
    EXPECT_EQ(FolderOf("/c"), "/");
    EXPECT_EQ(FolderOf("c"), ".");
    EXPECT_EQ(FolderOf("a/c"), "a");
}

} // namespace
