#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// scripts/test runs the tests beside a session bus of their own with an unlocked GNOME
// Keyring on it, and passes its address in this variable (every test process talks to a
// bus that does not exist otherwise, so no test touches the keyring of the desktop).
inline const char* TestKeyringBus() {
    return std::getenv("OCRSNAP_TEST_KEYRING_BUS");
}

// A settings key of one test's own, so tests running side by side on the one test
// keyring never see each other's entries.
inline std::string UniqueSettingsKey() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("SOFTWARE\\ocrsnap-test\\") + info->test_suite_name() + "." + info->name() +
           "." + std::to_string(getpid());
}

// A child process, stopped and reaped when the object goes.
class ChildProcess {
public:
    // Starts `argv` with `environment` added to (replacing in) this process's one; its
    // standard input and output are pipes.
    ChildProcess(const std::vector<std::string>& argv,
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
    ~ChildProcess() {
        if (stdin_ >= 0)
            close(stdin_);
        if (stdout_ >= 0)
            close(stdout_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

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

// A D-Bus session bus of the test's own, with no services that start on demand: nothing
// answers on it but what the test puts there.
class PrivateBus {
public:
    explicit PrivateBus(const std::string& folder) {
        const std::string config = folder + "/bus.conf";
        GError* error = nullptr;
        const std::string text =
            "<busconfig><type>session</type><listen>unix:dir=" + folder +
            "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
            "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
            "own=\"*\"/></policy></busconfig>\n";
        if (!g_file_set_contents(config.c_str(), text.c_str(), -1, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        daemon_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
        address_ = daemon_->ReadLine();
    }

    const std::string& Address() const { return address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};
