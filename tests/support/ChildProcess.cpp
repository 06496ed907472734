/*
 * Starts the programs a test needs with posix_spawnp, waits for them to end, and builds the
 * environments and shell output the tests pass around. The constructor keeps the child's pid, or
 * -1 when it could not start. WaitForExit and the destructor both reap the child with waitpid and
 * then set pid_ to -1, so a child is reaped at most once.
 */
#include "support/ChildProcess.h"

#include "support/Polling.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// The pointers point into `strings`, which must outlive the result; the final null ends the list,
// as posix_spawnp requires.
std::vector<char*> NullTerminated(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& text : strings)
        pointers.push_back(const_cast<char*>(text.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment,
                           const std::string& outputFile) {
    std::vector<char*> args = NullTerminated(argv);
    std::vector<char*> env = NullTerminated(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        // Opens the file as descriptor 1 first, then copies it onto descriptor 2, so that both
        // streams go to the same file.
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // An empty argv leaves no program to run and counts as a failed start, like a failed spawn.
    if (args[0] == nullptr ||
        posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    // SIGKILL cannot be caught, so the blocking waitpid after it returns once the child is gone.
    if (!WaitForExit(std::chrono::seconds(10))) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0)
        return std::nullopt;
    std::optional<int> result;
    // WNOHANG makes each check return at once. `result` is set only when waitpid reports this
    // child, so a timeout leaves it empty.
    WaitUntil(timeout, [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        result = status;
        return true;
    });
    return result;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& replacedPrefixes,
                                         const std::vector<std::string>& added) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& prefix : replacedPrefixes)
            replaced = replaced || text.rfind(prefix, 0) == 0;
        if (!replaced)
            env.push_back(text);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

std::string CommandOutput(const std::string& command) {
    std::string output;
    // When popen fails the result is empty; the command's exit status is discarded.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}
