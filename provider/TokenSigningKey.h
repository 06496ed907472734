#pragma once

#include <string>

// The key that signs the access tokens (AccessTokens), kept in the data folder as 64
// hexadecimal digits (256 random bits) and a line break. Whoever holds it can make
// tokens, so it is owner-only, and replicas that are to accept each other's tokens share
// it by sharing the data folder or a copy of it.

// Reads the key at `path`, or makes it there when there is none. The file is read
// through ReadOwnerOnlyFile and written through WritePrivateFile without following a
// link. Throws std::runtime_error naming the file and the fault.
std::string LoadOrCreateTokenSigningKey(const std::string& path);
