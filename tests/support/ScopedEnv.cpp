/*
 * Saves a variable's value when the object is made. The destructor restores it with setenv, or
 * removes the variable with unsetenv when it had none.
 */
#include "support/ScopedEnv.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name))
        old_ = old;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : ScopedEnv(name) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}
