/*
 * Checks TakePortalPictureFile, which takes a file URI, reads the whole file and removes it, or
 * throws std::runtime_error naming the cause when it refuses. Each test works in a fresh temporary
 * folder, and RefusalOf turns the exception into its message so a test can look for the cause.
 * Refused are symbolic links at the file or on its path, anything but a regular file, another
 * user's file, a missing file, and URIs that are not plain local file paths.
 */
#include "capture/PortalPictureFile.h"
#include "base/PrivateFile.h"
#include "support/TempFolder.h"
#include "support/TestFiles.h"

#include <QUrl>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// QUrl percent-encodes characters such as the spaces in the first test's file name, giving a
// proper file URI.
std::string UriOf(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
}

// The cause named by the exception of a refused file.
std::string RefusalOf(const std::string& uri) {
    try {
        TakePortalPictureFile(uri);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    // No test looks for this text, so a file that is read instead of refused fails the find.
    return "(read)";
}

class PortalPictureFile : public testing::Test {
protected:
    std::string In(const std::string& name) const { return folder.Path() + "/" + name; }
    TempFolder folder{"ocrsnap-portal-file"};
};

TEST_F(PortalPictureFile, IsReadAndThenRemoved) {
    const std::string path = In("Screenshot from today.png");
    WriteWholeFile(path, std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    EXPECT_EQ(TakePortalPictureFile(UriOf(path)).toStdString(),
              std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
    // Reading is followed by removal, so the file must be gone afterwards.
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(PortalPictureFile, AnEmptyFileGivesNoBytes) {
    WriteWholeFile(In("empty.png"), "");
    EXPECT_TRUE(TakePortalPictureFile(UriOf(In("empty.png"))).isEmpty());
}

TEST_F(PortalPictureFile, ASymbolicLinkIsNeitherFollowedNorRemoved) {
    WriteWholeFile(In("secret"), "not a picture");
    fs::create_symlink(In("secret"), In("out.png"));
    EXPECT_NE(RefusalOf(UriOf(In("out.png"))).find("is a symbolic link"), std::string::npos);
    // The link must be neither removed nor followed, and its target must stay.
    EXPECT_TRUE(fs::is_symlink(In("out.png")));
    EXPECT_TRUE(fs::exists(In("secret")));
}

// A link to a folder anywhere on the way would have the picture read, and deleted, in a
// folder other than the one the portal named.
TEST_F(PortalPictureFile, NoPartOfThePathIsFollowedThroughASymbolicLink) {
    fs::create_directories(In("elsewhere/deeper"));
    WriteWholeFile(In("elsewhere/out.png"), "someone's file");
    WriteWholeFile(In("elsewhere/deeper/out.png"), "someone's file");
    fs::create_directory_symlink(In("elsewhere"), In("linked"));
    fs::create_directory(In("real"));
    // This link sits inside a real folder, so it is caught only if every path component is
    // checked, not just the first.
    fs::create_directory_symlink(In("elsewhere/deeper"), In("real/linked"));
    for (const std::string& linked :
         {In("linked/out.png"), In("linked/deeper/out.png"), In("real/linked/out.png")}) {
        SCOPED_TRACE(linked);
        const std::string refusal = RefusalOf(UriOf(linked));
        EXPECT_NE(refusal.find("lies behind a symbolic link"), std::string::npos) << refusal;
    }
    EXPECT_EQ(ReadWholeFile(In("elsewhere/out.png")), "someone's file");
    EXPECT_EQ(ReadWholeFile(In("elsewhere/deeper/out.png")), "someone's file");
    // The same folders without the links are read as usual.
    EXPECT_EQ(TakePortalPictureFile(UriOf(In("elsewhere/deeper/out.png"))).toStdString(),
              "someone's file");
    // The real path is read and then removed as usual.
    EXPECT_FALSE(fs::exists(In("elsewhere/deeper/out.png")));
}

TEST_F(PortalPictureFile, OnlyARegularFileIsRead) {
    ASSERT_EQ(::mkfifo(In("fifo.png").c_str(), 0600), 0);
    EXPECT_NE(RefusalOf(UriOf(In("fifo.png"))).find("is not a regular file"), std::string::npos);
    fs::create_directory(In("folder.png"));
    EXPECT_NE(RefusalOf(UriOf(In("folder.png"))).find("is not a regular file"), std::string::npos);
    EXPECT_TRUE(fs::exists(In("fifo.png")));
    EXPECT_TRUE(fs::exists(In("folder.png")));
}

TEST_F(PortalPictureFile, AFileOfAnotherUserIsRefused) {
    // Changing a file's owner to another user needs root, so the test is skipped otherwise.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    WriteWholeFile(In("theirs.png"), "pixels");
    // Gives the file to a uid other than the running root's.
    ASSERT_EQ(::chown(In("theirs.png").c_str(), 65534, 65534), 0);
    EXPECT_NE(RefusalOf(UriOf(In("theirs.png"))).find("belongs to another user"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(In("theirs.png")));
}

TEST_F(PortalPictureFile, AMissingFileNamesItsPath) {
    // The message must hold the full path followed by "cannot be opened".
    EXPECT_NE(RefusalOf(UriOf(In("gone.png"))).find(In("gone.png") + " cannot be opened"),
              std::string::npos);
}

TEST_F(PortalPictureFile, UrisThatAreNotLocalFilesAreRefused) {
    WriteWholeFile(In("a.png"), "pixels");
    // These are another scheme, a bare name, a host, a query, a fragment, a relative file URI and
    // an empty string, and each refusal must mention URI.
    for (const std::string& uri :
         {std::string("https://example.invalid/a.png"), std::string("a.png"),
          "file://otherhost" + In("a.png"), UriOf(In("a.png")) + "?x=1",
          UriOf(In("a.png")) + "#top", std::string("file:relative.png"), std::string("")}) {
        const std::string refusal = RefusalOf(uri);
        EXPECT_NE(refusal.find("URI"), std::string::npos) << uri << ": " << refusal;
    }
    // No refused URI may remove the real file.
    EXPECT_TRUE(fs::exists(In("a.png")));
}

} // namespace
