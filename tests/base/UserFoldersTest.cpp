/*
 * Checks that HomeFolder, ConfigHome and DataHome use HOME, XDG_CONFIG_HOME and XDG_DATA_HOME when
 * these hold absolute paths. Otherwise the home falls back to the password database entry, and the
 * other two fall back to .config and .local/share under the home. Each table case sets the
 * variables through Environment for one test only.
 */
#include "base/UserFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// Sets or unsets the three variables for one case and puts them back afterwards.
class Environment {
public:
    Environment(const char* home, const char* configHome, const char* dataHome) {
        Set("HOME", home);
        Set("XDG_CONFIG_HOME", configHome);
        Set("XDG_DATA_HOME", dataHome);
    }
    // Each name was saved once, so the restore order does not matter; a saved nullopt means the
    // variable was absent and is unset again.
    ~Environment() {
        for (const auto& [name, value] : saved_)
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    // A copy would restore the variables when it is destroyed, while the other object still
    // expects the case's values.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    void Set(const char* name, const char* value) {
        // The old value is copied into a string before setenv runs, since setenv may change the
        // text getenv pointed at.
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        value ? setenv(name, value, 1) : unsetenv(name);
    }

    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

std::string AccountHome() {
    const passwd* account = getpwuid(getuid());
    return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
}

struct FolderCase {
    const char* name;
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
    const char* home; // nullptr: unset
    const char* configHome;
    const char* dataHome;
    std::string expectedHome; // "~": the account's home
    std::string expectedConfig;
    std::string expectedData;
};

// Only a leading "~" is replaced: "~/.config" becomes the account home followed by "/.config".
std::string Resolve(const std::string& expected) {
    return expected.starts_with("~") ? AccountHome() + expected.substr(1) : expected;
}

class UserFoldersTable : public testing::TestWithParam<FolderCase> {};

TEST_P(UserFoldersTable, FollowTheVariablesOrFallBack) {
    const FolderCase& c = GetParam();
    // The fallback cases expect the account home, so without an absolute one there is nothing to
    // compare. The skip comes before any variable is changed.
    if (AccountHome().empty() || AccountHome()[0] != '/')
        GTEST_SKIP() << "this account has no home folder in the password database";
    const Environment environment(c.home, c.configHome, c.dataHome);
    EXPECT_EQ(HomeFolder(), Resolve(c.expectedHome));
    EXPECT_EQ(ConfigHome(), Resolve(c.expectedConfig));
    EXPECT_EQ(DataHome(), Resolve(c.expectedData));
}

// In HomeRelative, HOME is "someone", so the home and data folders fall back to the account home,
// while "/srv/cfg" is used as given.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFoldersTable,
    testing::Values(
        FolderCase{"Absolute", "/home/someone", "/srv/cfg", "/srv/data", "/home/someone",
                   "/srv/cfg", "/srv/data"},
        FolderCase{"XdgUnset", "/home/someone", nullptr, nullptr, "/home/someone",
                   "/home/someone/.config", "/home/someone/.local/share"},
        FolderCase{"XdgEmpty", "/home/someone", "", "", "/home/someone", "/home/someone/.config",
                   "/home/someone/.local/share"},
        FolderCase{"XdgRelative", "/home/someone", "cfg", "./data", "/home/someone",
                   "/home/someone/.config", "/home/someone/.local/share"},
        FolderCase{"HomeUnset", nullptr, nullptr, nullptr, "~", "~/.config", "~/.local/share"},
        FolderCase{"HomeEmpty", "", nullptr, "/srv/data", "~", "~/.config", "/srv/data"},
        FolderCase{"HomeRelative", "someone", "/srv/cfg", nullptr, "~", "/srv/cfg",
                   "~/.local/share"}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

} // namespace
