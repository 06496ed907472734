#pragma once

#include <cstddef>
#include <string>

// The command line of ocrsnap-provider.
struct ProviderOptions {
    std::string address = "127.0.0.1";
    int port = 8443;
    std::string dataDirectory; // empty: ProviderCredentials::DefaultDirectory()
    std::string readyFile;     // empty: none written
    // The certificate chain and key to serve, both or neither; empty: the server
    // certificate of the provider's own CA in the data folder.
    std::string certificateFile;
    std::string keyFile;
    std::string ppocrDirectory; // empty: DefaultPpOcrFolder()
    std::size_t threads = 0;    // recognitions at a time; 0: one per core, at most kMaxThreads
    bool verbose = false;
    bool help = false;

    static constexpr std::size_t kMaxThreads = 16;

    // Reads the arguments after the program name. Returns an empty text, or what is
    // wrong with them.
    std::string Parse(int argc, const char* const* argv);

    // The number of recognitions at a time, with 0 resolved.
    std::size_t EffectiveThreads() const;

    static std::string Usage();
};

// True for the loopback addresses: 127.0.0.0/8, ::1 and the name localhost.
bool IsLoopbackAddress(const std::string& address);

// True for what --address takes: an IPv4 or IPv6 address, or the name localhost.
bool IsAddressOrLocalhost(const std::string& address);
