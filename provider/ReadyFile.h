#pragma once

#include <string>

// The file that tells a script where a started provider listens and how the program
// reaches it (--ready-file): the four settings of the program's environment, one
// "NAME=value" line each, in this order:
//
//   OCRSNAP_PROVIDER_HOST=127.0.0.1:8443
//   OCRSNAP_CA_FILE=/home/someone/.local/share/ocrsnap/provider/ca.crt
//   OCRSNAP_DEFAULT_API_KEY=...
//   OCRSNAP_DEFAULT_SECRET_KEY=...
//
// OCRSNAP_CA_FILE is empty when the provider serves a certificate given to it (--cert):
// the program then checks it against the system's CA store alone.
//
// The values are written as they are, without quotes: a reader takes everything after the
// first "=" of a line, and never runs the file as a script.
struct ReadySettings {
    std::string host;   // address and port, as OCRSNAP_PROVIDER_HOST takes them
    std::string caFile; // empty: none besides the system's store
    std::string apiKey;
    std::string secretKey;
};

// "127.0.0.1:8443", "localhost:8443", or "[::1]:8443" for an IPv6 address.
std::string ProviderHost(const std::string& address, int port);

// The text of the file. Throws std::runtime_error when a value holds a line break, which
// the reader would take for the end of the line.
std::string ReadyFileText(const ReadySettings& settings);

// Writes the file owner-only (it holds the keys) and whole: it appears complete or not at
// all. A symbolic link or a file of another user at `path` is refused, never followed or
// replaced. Throws std::runtime_error naming the file and the cause.
void WriteReadyFile(const std::string& path, const ReadySettings& settings);
