/*
 * Checks LoadOrCreateTokenSigningKey. The first call on a path writes a 64-character key into an
 * owner-only file, and later calls read that same key back. It throws runtime_error for a symbolic
 * link, for a file with group or other permissions, and for contents that are not a key. A refused
 * file is left untouched.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/PrivateFile.h"
#include "provider/TokenSigningKey.h"
#include "support/TempFolder.h"

namespace {

// Returns the refusal message, or "(accepted)" when the call returned normally, so a failed
// expectation prints what happened.
std::string RefusalOf(const std::string& path) {
    try {
        LoadOrCreateTokenSigningKey(path);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(accepted)";
}

TEST(TokenSigningKey, IsMadeOwnerOnlyOnceAndReadBack) {
    const TempFolder folder{"ocrsnap-provider"};
    const std::string path = folder.Path() + "/token.key";
    const std::string key = LoadOrCreateTokenSigningKey(path);
    EXPECT_EQ(key.size(), 64u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The 07777 mask drops the file-type bits and keeps the permission, setuid, setgid and sticky
    // bits, which must equal exactly 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(LoadOrCreateTokenSigningKey(path), key);
    // A second path gets a different key, so each file gets a newly made key.
    EXPECT_NE(LoadOrCreateTokenSigningKey(folder.Path() + "/other.key"), key);
}

TEST(TokenSigningKey, RefusesALinkAFileOthersMayReadAndAMalformedKey) {
    const TempFolder folder{"ocrsnap-provider"};
    const std::string path = folder.Path() + "/token.key";
    const std::string elsewhere = folder.Path() + "/elsewhere";
    WritePrivateFile(elsewhere, std::string(64, 'a') + "\n");

    // The link points at a well-formed, owner-only key, so the refusal can come only from the link
    // itself.
    std::filesystem::create_symlink(elsewhere, path);
    EXPECT_NE(RefusalOf(path).find("symbolic link"), std::string::npos) << RefusalOf(path);
    std::filesystem::remove(path);

    WritePrivateFile(path, std::string(64, 'a') + "\n");
    ::chmod(path.c_str(), 0640);
    EXPECT_NE(RefusalOf(path).find("owner-only"), std::string::npos) << RefusalOf(path);

    WritePrivateFile(path, "not a key\n");
    EXPECT_NE(RefusalOf(path).find("is not a token signing key"), std::string::npos)
        << RefusalOf(path);
    EXPECT_EQ(ReadWholeFile(path), "not a key\n") << "a refused key is left as it was";
}

} // namespace
