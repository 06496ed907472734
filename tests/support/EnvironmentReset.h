#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

// Puts the process environment back after each test as it was when the test started. The
// cases of a test program share a process, and a case that changes a variable without
// restoring it (clears OCRSNAP_PROVIDER_HOST, say) must not send the cases after it
// elsewhere. Installed by the test programs' main().
class EnvironmentReset : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override;
    void OnTestEnd(const testing::TestInfo&) override;

private:
    std::map<std::string, std::string> saved_;
};
