/*
 * Finds the user's folders from the environment, falling back to the password database for the
 * home folder. The XDG folders build on HomeFolder, so they are absent only when neither their
 * variable nor a home folder is absolute.
 */
#include "base/UserFolders.h"

#include <cstdlib>
#include <string_view>

#include <pwd.h>
#include <unistd.h>

namespace {

bool IsAbsolute(const char* path) {
    return path != nullptr && path[0] == '/';
}

// The variable when it names an absolute path, else the home folder and `fallback` in it.
std::optional<std::string> XdgFolder(const char* variable, std::string_view fallback) {
    if (const char* value = std::getenv(variable); IsAbsolute(value))
        return value;
    std::optional<std::string> home = HomeFolder();
    // The fallback begins with '/', so a HOME of /home/u gives /home/u/.config.
    if (home)
        *home += fallback;
    return home;
}

} // namespace

std::optional<std::string> HomeFolder() {
    // IsAbsolute also turns away unset and empty values, which then fall through to the account
    // lookup.
    if (const char* home = std::getenv("HOME"); IsAbsolute(home))
        return home;
    if (const passwd* account = ::getpwuid(::getuid());
        account != nullptr && IsAbsolute(account->pw_dir))
        return account->pw_dir;
    return std::nullopt;
}

std::optional<std::string> ConfigHome() {
    return XdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::optional<std::string> DataHome() {
    return XdgFolder("XDG_DATA_HOME", "/.local/share");
}
