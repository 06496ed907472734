// Writes the known picture that a test-bed shows as its desktop:
//   testbed_picture WIDTH HEIGHT VARIANT FILE.png
// It is the tests' screen pattern: a gradient that tells the corners apart with a texture
// of 4 x 4 cells that tells a crop one pixel off apart.
#include "support/TestPattern.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT VARIANT FILE.png\n", argv[0]);
        return 2;
    }
    const QImage picture = PatternImage(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]));
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[4]), "PNG")) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[4]);
        return 1;
    }
    return 0;
}
