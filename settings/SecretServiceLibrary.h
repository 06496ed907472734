#pragma once

#include <libsecret/secret.h>

// The functions of libsecret, and of GIO and GObject beneath it, that SecretKeyring calls,
// loaded when the keyring is first used rather than with the program: GIO and the
// libraries it pulls in (libmount, libselinux, libblkid, libffi) cost every start about
// 1.5 ms of loading, and the start shows its window before it reads the keyring. GLib
// itself is linked as usual (Qt loads it anyway).
//
// Loaded once, by the first Get, and never unloaded: GObject's types cannot be.
class SecretServiceLibrary {
public:
    // The functions; null when the library or one of its functions cannot be loaded, for
    // which the keyring counts as absent. Safe from any thread.
    static const SecretServiceLibrary* Get();
    // Whether Get has loaded the functions, without loading them.
    static bool Loaded();

    decltype(&secret_attributes_build) attributesBuild;
    decltype(&secret_password_lookupv) passwordLookupv;
    decltype(&secret_password_lookup_finish) passwordLookupFinish;
    decltype(&secret_password_storev) passwordStorev;
    decltype(&secret_password_store_finish) passwordStoreFinish;
    decltype(&secret_password_clearv) passwordClearv;
    decltype(&secret_password_clear_finish) passwordClearFinish;
    decltype(&secret_password_free) passwordFree;
    decltype(&secret_service_disconnect) serviceDisconnect;
    decltype(&g_cancellable_new) cancellableNew;
    decltype(&g_cancellable_cancel) cancellableCancel;
    decltype(&g_cancellable_is_cancelled) cancellableIsCancelled;
    decltype(&g_object_ref) objectRef;
    decltype(&g_object_unref) objectUnref;

private:
    SecretServiceLibrary() = default;
    // Fills every function from the library `handle`; false when one is missing.
    bool Resolve(void* handle);
};
