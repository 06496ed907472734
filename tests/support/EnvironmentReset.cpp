/*
 * Takes a snapshot of the environment when each test starts and, when it ends, brings the
 * environment back to that snapshot.
 */
#include "support/EnvironmentReset.h"

#include <cstdlib>
#include <unistd.h>

namespace {

std::map<std::string, std::string> CurrentEnvironment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Entries without '=' are skipped. emplace keeps the first of two entries with the same
        // name.
        if (equals != std::string::npos)
            variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

} // namespace

void EnvironmentReset::OnTestStart(const testing::TestInfo&) {
    saved_ = CurrentEnvironment();
}

void EnvironmentReset::OnTestEnd(const testing::TestInfo&) {
    // Only what changed is written, so a thread that reads the environment meanwhile
    // meets as few changes as can be.
    const std::map<std::string, std::string> now = CurrentEnvironment();
    // Variables the test added are removed first. The loop below then restores the ones it deleted
    // or changed.
    for (const auto& [name, value] : now)
        if (saved_.find(name) == saved_.end())
            unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) {
        const auto current = now.find(name);
        if (current == now.end() || current->second != value)
            setenv(name.c_str(), value.c_str(), 1);
    }
}
