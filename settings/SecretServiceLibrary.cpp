/*
 * Loads libsecret at run time on the first Get and fills the function pointers through dlsym. A
 * success is also recorded in an atomic flag, so Loaded can be asked without loading anything. The
 * result of the first attempt, a table or null, is kept for good, so a failed load is never
 * retried.
 */
#include "settings/SecretServiceLibrary.h"

#include <atomic>

#include <dlfcn.h>

namespace {

// Set only after every function has resolved, so it stays false for a missing library and for one
// with a missing function.
std::atomic<bool> loaded{false};

template <class Function> bool Find(void* handle, const char* name, Function& function) {
    // The void pointer from dlsym is cast to the exact pointer type of the member it fills.
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

} // namespace

const SecretServiceLibrary* SecretServiceLibrary::Get() {
    static const SecretServiceLibrary* const library = []() -> const SecretServiceLibrary* {
        // Its own namespace of symbols: nothing else of the program resolves against it.
        void* handle = dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return nullptr;
        // Static, so the returned pointer outlives every caller; the private constructor is
        // reachable from inside Get.
        static SecretServiceLibrary functions;
        if (!functions.Resolve(handle))
            return nullptr;
        loaded = true;
        return &functions;
    }();
    return library;
}

bool SecretServiceLibrary::Loaded() {
    return loaded;
}

// The chain stops at the first missing symbol, leaving the later members unset; Get then returns
// null, so none of them is ever called.
bool SecretServiceLibrary::Resolve(void* handle) {
    // GIO's and GObject's functions are found through libsecret's own dependencies.
    return Find(handle, "secret_attributes_build", attributesBuild) &&
           Find(handle, "secret_password_lookupv", passwordLookupv) &&
           Find(handle, "secret_password_lookup_finish", passwordLookupFinish) &&
           Find(handle, "secret_password_storev", passwordStorev) &&
           Find(handle, "secret_password_store_finish", passwordStoreFinish) &&
           Find(handle, "secret_password_clearv", passwordClearv) &&
           Find(handle, "secret_password_clear_finish", passwordClearFinish) &&
           Find(handle, "secret_password_free", passwordFree) &&
           Find(handle, "secret_service_disconnect", serviceDisconnect) &&
           Find(handle, "g_cancellable_new", cancellableNew) &&
           Find(handle, "g_cancellable_cancel", cancellableCancel) &&
           Find(handle, "g_cancellable_is_cancelled", cancellableIsCancelled) &&
           Find(handle, "g_object_ref", objectRef) && Find(handle, "g_object_unref", objectUnref);
}
