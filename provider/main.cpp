// ocrsnap-provider: a local stand-in for the cloud OCR provider, for offline use and for
// the end-to-end tests. See ProviderServer.h for what it speaks.
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include <leptonica/allheaders.h>

#include "provider/ClientsFile.h"
#include "provider/PpOcrFolder.h"
#include "provider/ProviderCredentials.h"
#include "provider/ProviderOptions.h"
#include "provider/ProviderServer.h"
#include "provider/ReadyFile.h"
#include "provider/ServedCertificate.h"
#include "recognition/OpenMpLimit.h"

namespace {

void PrintWhereThingsAre(const ProviderCredentials& credentials) {
    std::printf("ocrsnap-provider: %s credentials in %s\n",
                credentials.WasCreated() ? "made new" : "using the",
                credentials.Directory().c_str());
    std::printf("  CA certificate (for OCRSNAP_CA_FILE): %s\n",
                credentials.CaCertificatePath().c_str());
    std::printf("  API key and secret key:               %s\n", credentials.KeysPath().c_str());
    std::printf("  more key pairs (read again on SIGHUP): %s\n",
                credentials.PathOf(ClientsFile::kFileName).c_str());
}

// The address a client on this machine reaches the provider at: a loopback address for
// the addresses that stand for all of this machine's (which the own certificate names).
std::string AddressToReach(const std::string& address) {
    if (address == "0.0.0.0")
        return "127.0.0.1";
    if (address == "::" || address == "0:0:0:0:0:0:0:0")
        return "::1";
    return address;
}

// SIGINT, SIGTERM and SIGHUP are taken by a thread of their own, which stops the server
// or reads the clients file again: a signal handler may do neither itself.
sigset_t BlockSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

// Reads the clients file again; a file that cannot be read leaves the key pairs as they
// were, and the provider goes on.
void ReloadClients(ProviderServer& server) {
    try {
        const std::size_t count = server.ReloadClients();
        std::printf("ocrsnap-provider: read %s again: %zu key pairs\n",
                    server.Clients().ClientsFilePath().c_str(), count);
        std::fflush(stdout);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ocrsnap-provider: %s; keeping the %zu key pairs of before\n",
                     error.what(), server.Clients().Count());
    }
}

// Waits for the signals of BlockSignals() until one says stop.
void HandleSignals(ProviderServer& server, const sigset_t& signals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) != 0)
            continue;
        if (signal != SIGHUP)
            break;
        ReloadClients(server);
    }
    server.Stop();
}

int Run(const ProviderOptions& options) {
    const std::string directory = options.dataDirectory.empty()
                                      ? ProviderCredentials::DefaultDirectory()
                                      : std::filesystem::absolute(options.dataDirectory).string();
    const ProviderCredentials credentials = ProviderCredentials::LoadOrCreate(directory);
    PrintWhereThingsAre(credentials);

    // Blocked before the server starts its threads, which inherit the mask.
    const sigset_t signals = BlockSignals();
    const bool ownCertificate = options.certificateFile.empty();
    if (!ownCertificate)
        CheckServedCertificate(options.certificateFile, options.keyFile);
    if (ownCertificate && !IsLoopbackAddress(options.address))
        std::fprintf(stderr,
                     "ocrsnap-provider: warning: listening on %s, beyond this machine, with the "
                     "certificate of the provider's own CA, which names 127.0.0.1, ::1 and "
                     "localhost only; give the certificate that clients elsewhere can check "
                     "with --cert and --key\n",
                     options.address.c_str());
    ProviderServerSettings settings;
    settings.certificateChainFile = options.certificateFile;
    settings.privateKeyFile = options.keyFile;
    settings.address = options.address;
    settings.port = options.port;
    settings.ocrWorkers = options.EffectiveThreads();
    settings.verbose = options.verbose;
    settings.hanLineModels =
        options.ppocrDirectory.empty() ? DefaultPpOcrFolder() : options.ppocrDirectory;
    ProviderServer server(credentials, settings);
    const int port = server.Bind();
    const std::string host = ProviderHost(AddressToReach(options.address), port);
    std::printf("ocrsnap-provider: listening on https://%s/ (%zu recognitions at a time)\n",
                host.c_str(), settings.ocrWorkers);
    std::fflush(stdout);
    // The socket listens from Bind() on: a client that reads the file and connects at once
    // waits in the queue until Serve() takes it.
    if (!options.readyFile.empty())
        WriteReadyFile(options.readyFile,
                       {host, ownCertificate ? credentials.CaCertificatePath() : std::string(),
                        credentials.ApiKey(), credentials.SecretKey()});

    std::thread signalWaiter([&server, signals] { HandleSignals(server, signals); });
    server.Serve();
    // Should serving end without a signal, the waiter is sent one so that it returns.
    ::kill(::getpid(), SIGTERM);
    signalWaiter.join();
    std::printf("ocrsnap-provider: stopped\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    RestartWithOneOpenMpThread(argv);
    ProviderOptions options;
    if (const std::string error = options.Parse(argc - 1, argv + 1); !error.empty()) {
        std::fprintf(stderr, "ocrsnap-provider: %s\n%s", error.c_str(),
                     ProviderOptions::Usage().c_str());
        return 2;
    }
    if (options.help) {
        std::printf("%s", ProviderOptions::Usage().c_str());
        return 0;
    }
    // Leptonica reports unreadable pictures on stderr; the client gets an error reply.
    setMsgSeverity(L_SEVERITY_NONE);
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ocrsnap-provider: %s\n", error.what());
        return 1;
    }
}
