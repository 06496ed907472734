#pragma once

#include <optional>
#include <string>

// Reads a file of the data folder that holds secrets (the token signing key, the clients
// file). It must be a regular file of this user that nobody else may read or write; a
// symbolic link is not followed. Nothing when there is no such file. Anything else that
// is wrong with it throws std::runtime_error naming the file and the fault.
std::optional<std::string> ReadOwnerOnlyFile(const std::string& path);
