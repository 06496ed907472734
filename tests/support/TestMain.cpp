// main() for test programs without widgets.
#include "support/EnvironmentReset.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new EnvironmentReset);
    return RUN_ALL_TESTS();
}
