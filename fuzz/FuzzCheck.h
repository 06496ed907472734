#pragma once

#include <cstdio>
#include <cstdlib>

// A property of the code under test that an input broke. The message goes to stderr and the
// process aborts, which libFuzzer reports as a finding and keeps the input as a reproducer.
inline void CheckProperty(bool holds, const char* property) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz property broken: %s\n", property);
    std::abort();
}
