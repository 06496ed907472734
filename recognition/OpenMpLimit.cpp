#include "recognition/OpenMpLimit.h"

#include <cstdlib>

#include <unistd.h>

void RestartWithOneOpenMpThread(char** argv) {
    if (std::getenv("OMP_THREAD_LIMIT") != nullptr)
        return;
    if (::setenv("OMP_THREAD_LIMIT", "1", 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // The restart failed: go on with OpenMP's own limit, which is slower but correct.
}
