#pragma once

#include <optional>
#include <string>

// The user's folders, found from the environment at the time of the call. Every folder
// given is an absolute path; nothing is given when there is no home folder to go by.

// $HOME when it is an absolute path; otherwise (unset, empty or relative) the home folder
// of the user's account in the password database.
std::optional<std::string> HomeFolder();

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or not an absolute path (the
// base directory rules say to ignore a relative one).
std::optional<std::string> ConfigHome();

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or not an absolute path.
std::optional<std::string> DataHome();
