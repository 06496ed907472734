/*
 * Gives the keyring bus address from the environment, and a settings key built from the suite
 * name, the test name and the process ID.
 */
#include "support/TestKeyring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

const char* TestKeyringBus() {
    return std::getenv("OCRSNAP_TEST_KEYRING_BUS");
}

std::string UniqueSettingsKey() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("SOFTWARE\\ocrsnap-test\\") + info->test_suite_name() + "." + info->name() +
           "." + std::to_string(getpid());
}
