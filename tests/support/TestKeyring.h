#pragma once

#include <string>

// scripts/test runs the tests beside a session bus of their own with an unlocked GNOME
// Keyring on it, and passes its address in OCRSNAP_TEST_KEYRING_BUS (every test process
// talks to a bus that does not exist otherwise, so no test touches the keyring of the
// desktop). Null when the tests run without it.
const char* TestKeyringBus();

// A settings key of the running test's own, so tests running side by side on the one test
// keyring never see each other's entries.
std::string UniqueSettingsKey();
