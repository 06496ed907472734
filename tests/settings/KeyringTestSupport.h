#pragma once

#include "support/TestKeyring.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// A child process with pipes to its standard input and output, stopped and reaped when
// the object goes.
class PipedChild {
public:
    // Starts `argv` with `environment` added to (replacing in) this process's one; its
    // standard input and output are pipes.
    PipedChild(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        gchar** envp = g_get_environ();
        for (const auto& [name, value] : environment)
            envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
        GError* error = nullptr;
        const gboolean started = g_spawn_async_with_pipes(
            nullptr, args.data(), envp,
            static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
            nullptr, &pid_, &stdin_, &stdout_, nullptr, &error);
        g_strfreev(envp);
        if (!started) {
            ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
            g_error_free(error);
        }
    }
    ~PipedChild() {
        if (stdin_ >= 0)
            close(stdin_);
        if (stdout_ >= 0)
            close(stdout_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    // The first line the child writes, without its line end; empty at end of output.
    std::string ReadLine() {
        std::string line;
        char c = 0;
        while (stdout_ >= 0 && read(stdout_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

private:
    GPid pid_ = 0;
    int stdin_ = -1;
    int stdout_ = -1;
};
