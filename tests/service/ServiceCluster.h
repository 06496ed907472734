#pragma once

// The provider as a shared service, for the tests and the benchmark: replicas of the
// ocrsnap-provider program started from copies of one data folder, and HAProxy started in
// front of them with the configuration shipped in packaging/haproxy, all on 127.0.0.1
// and free ports. Everything is stopped by the destructor. Failures throw
// std::runtime_error.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class ChildProcess;

class ServiceCluster {
public:
    // Starts `replicas` replicas of `threads` recognitions at a time each, with their data
    // folders, logs and HAProxy's configuration in `folder`; then HAProxy, unless
    // `withHaproxy` is false.
    ServiceCluster(const std::string& folder, std::size_t replicas, std::size_t threads = 1,
                   bool withHaproxy = true);
    ~ServiceCluster();
    ServiceCluster(const ServiceCluster&) = delete;
    ServiceCluster& operator=(const ServiceCluster&) = delete;

    // HAProxy's port, and the port of one replica.
    int Port() const { return haproxyPort_; }
    int ReplicaPort(std::size_t replica) const { return replicas_.at(replica).port; }

    // The CA of the replicas' certificate and the default key pair of their folder.
    const std::string& CaFile() const { return caFile_; }
    const std::string& ApiKey() const { return apiKey_; }
    const std::string& SecretKey() const { return secretKey_; }

    // Kills a replica with SIGKILL and waits for its end.
    void Kill(std::size_t replica);
    // Starts a replica again on its port and waits until it listens.
    void Restart(std::size_t replica);

    // What HAProxy has written (its warnings: servers going down and up).
    std::string HaproxyLog() const;
    // The logs of the replicas and of HAProxy, for a failure message.
    std::string Logs() const;

private:
    struct Replica {
        std::string dataDir;
        std::string readyFile;
        std::string log;
        int port = 0;
        std::unique_ptr<ChildProcess> process;
    };

    void Start(Replica& replica, int port, std::size_t threads);
    void StartHaproxy();

    const std::string folder_;
    const std::size_t threads_;
    std::vector<Replica> replicas_;
    std::string caFile_;
    std::string apiKey_;
    std::string secretKey_;
    int haproxyPort_ = 0;
    std::unique_ptr<ChildProcess> haproxy_;
};

// A TCP port on 127.0.0.1 that is free at the moment.
int FreeLoopbackPort();
