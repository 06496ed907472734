/*
 * Starts Xvfb by fork and exec with -displayfd, so Xvfb picks a free display itself and reports
 * its number over a pipe; the constructor blocks on that pipe until a newline or end of file. The
 * destructor sends SIGTERM and reaps the child.
 */
#include "support/XvfbServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

XvfbServer::XvfbServer(int width, int height, int depth) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const std::string screen =
        std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    // The child inherits the pipe's write end and Xvfb is told its descriptor number to write
    // into.
    const std::string displayFd = std::to_string(fds[1]);
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        execlp("Xvfb", "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "+extension", "RANDR", "-noreset", static_cast<char*>(nullptr));
        // Reached only when exec fails; the parent then sees end of file with no digits.
        _exit(127);
    }
    // The parent must drop its own write end, or read would never see end of file if Xvfb dies.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    // Xvfb writes its display number to the pipe once it accepts connections.
    std::string number;
    char c;
    ssize_t n;
    // Interrupted reads are retried; the loop ends on a newline, end of file or any other read
    // error.
    while ((n = read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
        if (n == 1 && c == '\n')
            break;
        if (n == 1)
            number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}
