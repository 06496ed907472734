#include "base/PrivateFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The errno a call fails with, or 0 when it does not fail.
template <typename Call> int ErrorOf(Call call) {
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
    const std::string file = folder.Path() + "/keys.env";
};

TEST_F(PrivateFileTest, WriteMakesAnOwnerOnlyFileAndReplacesItWhole) {
    WritePrivateFile(file, "first");
    EXPECT_EQ(ReadWholeFile(file), "first");
    EXPECT_EQ(ModeOf(file), 0600u);
    fs::permissions(file, fs::perms(0644));
    WritePrivateFile(file, std::string("second\0with a zero", 18));
    EXPECT_EQ(ReadWholeFile(file), std::string("second\0with a zero", 18));
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"keys.env"});
}

TEST_F(PrivateFileTest, LinkedFileIsReplacedAndTheLinkKept) {
    fs::create_directory(folder.Path() + "/dotfiles");
    const std::string target = folder.Path() + "/dotfiles/keys.env";
    WritePrivateFile(target, "old");
    fs::create_symlink(target, file);
    WritePrivateFile(file, "new");
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(Entries(folder.Path() + "/dotfiles"), std::vector<std::string>{"keys.env"});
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
    EXPECT_EQ(ErrorOf([&] { WritePrivateFile(file, "text"); }), EISDIR);
    EXPECT_EQ(Entries(folder.Path()), std::vector<std::string>{"keys.env"});
}

// The leftovers of a linked file's writes lie beside the file it links to.
TEST_F(PrivateFileTest, LeftoversAreLookedForBesideTheReplacedFile) {
    fs::create_directory(folder.Path() + "/dotfiles");
    const std::string target = folder.Path() + "/dotfiles/keys.env";
    WritePrivateFile(target, "keys");
    fs::create_symlink(target, file);
    for (const std::string& leftover : {target + ".Ab12Cd", file + ".Ab12Cd"})
        WritePrivateFile(leftover, "keys");
    RemoveWriteLeftovers(file);
    EXPECT_EQ(Entries(folder.Path() + "/dotfiles"), std::vector<std::string>{"keys.env"});
    EXPECT_EQ(Entries(folder.Path()),
              (std::vector<std::string>{"dotfiles", "keys.env", "keys.env.Ab12Cd"}));
}

TEST_F(PrivateFileTest, ReadTellsAMissingFileFromOtherFailures) {
    EXPECT_EQ(ReadFileIfPresent(file), std::nullopt);
    EXPECT_EQ(ErrorOf([&] { ReadWholeFile(file); }), ENOENT);
    WritePrivateFile(file, "");
    EXPECT_EQ(ReadFileIfPresent(file), std::string());
    EXPECT_EQ(ErrorOf([&] { ReadFileIfPresent(folder.Path()); }), EISDIR);
}

TEST_F(PrivateFileTest, FolderIsMadeOwnerOnlyAndFoldersAboveAreLeftAlone) {
    fs::permissions(folder.Path(), fs::perms(0755));
    const std::string inner = folder.Path() + "/a/b";
    MakePrivateFolder(inner);
    EXPECT_EQ(ModeOf(folder.Path() + "/a"), 0700u);
    EXPECT_EQ(ModeOf(inner), 0700u);
    EXPECT_EQ(ModeOf(folder.Path()), 0755u);

    fs::permissions(inner, fs::perms(0755));
    MakePrivateFolder(inner);
    EXPECT_EQ(ModeOf(inner), 0700u);

    std::ofstream(folder.Path() + "/file") << "not a folder";
    EXPECT_EQ(ErrorOf([&] { MakePrivateFolder(folder.Path() + "/file"); }), ENOTDIR);
    EXPECT_EQ(ErrorOf([&] { MakePrivateFolder(folder.Path() + "/file/below"); }), ENOTDIR);
}

TEST(FolderOf, CutsTheLastName) {
    EXPECT_EQ(FolderOf("/a/b/c"), "/a/b");
    EXPECT_EQ(FolderOf("/c"), "/");
    EXPECT_EQ(FolderOf("c"), ".");
    EXPECT_EQ(FolderOf("a/c"), "a");
}

} // namespace
