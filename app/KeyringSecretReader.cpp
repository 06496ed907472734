/*
 * The worker body: a keyring and store of its own fill secretKey off the GUI thread.
 */
#include "app/KeyringSecretReader.h"

#include "app/CredentialStore.h"
#include "settings/SecretKeyring.h"

void KeyringSecretReader::Execute() {
    SecretKeyring keyring(settingsKey_);
    CredentialStore store(settingsKey_, &keyring);
    secretKey = store.ReadKeyringSecretKey();
}
