#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// A program started by a test. Unless it has ended, the destructor asks it to end
// (SIGTERM: scripts/run stops what it started when told to) and kills it when it has not
// ended within ten seconds.
class ChildProcess {
public:
    // The child's standard output and error go to `outputFile` when one is named.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                 const std::string& outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // The wait status once the process has ended within `timeout`, else nothing.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout);

private:
    pid_t pid_ = -1;
};

// This process's environment without the entries that start with one of `replacedPrefixes`
// (e.g. "DISPLAY="), followed by `added`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replacedPrefixes,
                                         const std::vector<std::string>& added);

// Runs `command` with /bin/sh and gives what it wrote to its standard output, once it has
// ended.
std::string CommandOutput(const std::string& command);
