#pragma once

// Tesseract spreads one recognition over several OpenMP threads. The provider already
// runs one engine per worker thread, so that only oversubscribes the cores (two engines
// on two cores run a third slower). The OpenMP runtime reads its thread limit from the
// environment when it is loaded, before main(), so the limit is set by starting the
// program anew with OMP_THREAD_LIMIT=1, unless the environment already sets a limit.
//
// Returns only when no restart was needed or the restart failed.
void RestartWithOneOpenMpThread(char** argv);
