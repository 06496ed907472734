#pragma once

#include <optional>
#include <string>

// One environment variable set (or cleared) for the life of the object; the destructor
// puts back what the variable held before, whatever was set in between. Tests that share
// a process with others leave the environment as they found it.
class ScopedEnv {
public:
    // Leaves `name` as it is, for code that sets it later.
    explicit ScopedEnv(const char* name);
    // Sets `name` to `value`, or clears it when `value` is null.
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};
