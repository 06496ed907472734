/*
 * Small POSIX and filesystem helpers for tests, plus a guard that stops a call blocked in opening
 * a FIFO from hanging the test. The guard's watchdog thread sleeps until the call ends or the
 * limit passes. After that it keeps opening the FIFO for writing until the call ends, and records
 * that it had to.
 */
#include "support/TestFiles.h"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

void WriteWholeFile(const std::string& path, const std::string& text) {
    // Parent folders are made first so a path deep inside a fresh temporary folder can be written
    // at once.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return static_cast<mode_t>(-1);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    return info.st_mode & 07777;
}

std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // directory_iterator has no defined order, so sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

ino_t InodeOf(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_ino;
}

bool EndsWithoutAWriter(const std::string& fifo, const std::function<void()>& call,
                        std::chrono::milliseconds limit) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool helped = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // wait_for with a predicate returns true when done was set before the limit: the call
        // ended by itself and nothing is opened.
        if (ended.wait_for(lock, limit, [&] { return done; }))
            return;
        helped = true;
        // Until the call ends: it may open the FIFO more than once.
        while (!ended.wait_for(lock, std::chrono::milliseconds(20), [&] { return done; })) {
            // With O_NONBLOCK an open for writing fails at once while there is no reader instead
            // of blocking, so the watchdog cannot hang. A successful open is closed straight away,
            // which lets a reader blocked in open return.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0)
                ::close(writer);
        }
    });
    // The watchdog ends with the call, whether it returns or throws.
    struct Join {
        // Runs whether call returns or throws: it sets done under the mutex, wakes the watchdog
        // and joins it, so the thread never outlives the locals it refers to.
        ~Join() {
            {
                const std::lock_guard lock(mutex);
                done = true;
            }
            ended.notify_all();
            watchdog.join();
        }
        std::mutex& mutex;
        std::condition_variable& ended;
        bool& done;
        std::thread& watchdog;
    };
    {
        const Join join{mutex, ended, done, watchdog};
        call();
    }
    // helped is read only after the join, so the watchdog's write is visible here.
    return !helped;
}
