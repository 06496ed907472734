#include "settings/SecretKeyring.h"

#include "settings/SecretServiceLibrary.h"

#include <functional>
#include <memory>

namespace {

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = SecretKeyring::kSchemaName;
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"value", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

Attributes AttributesOf(const SecretServiceLibrary& library, const std::string& settingsKey,
                        const std::string& name) {
    return Attributes(library.attributesBuild(Schema(), "key", settingsKey.c_str(), "value",
                                              name.c_str(), nullptr));
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};

// Where the callback of a call leaves its result. It lives on the heap: when a call has
// to be abandoned, the state and the main context stay alive, never to be run again, so
// that the callback can never write into memory that has been released.
struct CallState {
    const SecretServiceLibrary& library;
    GAsyncResult* result = nullptr;
};

void KeepResult(GObject*, GAsyncResult* result, gpointer data) {
    auto* state = static_cast<CallState*>(data);
    state->result = static_cast<GAsyncResult*>(state->library.objectRef(result));
}

gboolean CancelCall(gpointer cancellable) {
    // Only a call made with the loaded library gets here.
    SecretServiceLibrary::Get()->cancellableCancel(static_cast<GCancellable*>(cancellable));
    return G_SOURCE_REMOVE;
}

gboolean MarkGraceOver(gpointer over) {
    *static_cast<bool*>(over) = true;
    return G_SOURCE_REMOVE;
}

using StartCall = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// Time a cancelled call gets to return its cancellation before it is abandoned.
constexpr guint kCancelGraceMs = 200;

// Starts an asynchronous libsecret call on a private main context and runs that context
// until the call has finished, cancelling it when `timeout` has passed. Returns its
// result (to be unreferenced by the caller), or null when it was cancelled or abandoned;
// `timedOut` then tells the two apart from an error of the call itself.
GAsyncResult* RunBounded(const SecretServiceLibrary& library, const StartCall& start,
                         std::chrono::milliseconds timeout, bool& timedOut) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = library.cancellableNew();
    auto* state = new CallState{library};
    start(cancellable, KeepResult, state);

    GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(timer, CancelCall, cancellable, nullptr);
    g_source_attach(timer, context);
    bool graceOver = false;
    GSource* grace = nullptr;
    while (state->result == nullptr && !graceOver) {
        g_main_context_iteration(context, TRUE);
        if (grace == nullptr && library.cancellableIsCancelled(cancellable)) {
            grace = g_timeout_source_new(kCancelGraceMs);
            g_source_set_callback(grace, MarkGraceOver, &graceOver, nullptr);
            g_source_attach(grace, context);
        }
    }
    timedOut = library.cancellableIsCancelled(cancellable);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (grace != nullptr) {
        g_source_destroy(grace);
        g_source_unref(grace);
    }
    g_main_context_pop_thread_default(context);

    if (state->result == nullptr) {
        // The call ignored its cancellation: leave it its context, cancellable and state.
        return nullptr;
    }
    GAsyncResult* result = state->result;
    delete state;
    library.objectUnref(cancellable);
    g_main_context_unref(context);
    if (timedOut) {
        library.objectUnref(result);
        return nullptr;
    }
    return result;
}

struct ObjectUnref {
    const SecretServiceLibrary* library;
    void operator()(GAsyncResult* result) const { library->objectUnref(result); }
};
using Result = std::unique_ptr<GAsyncResult, ObjectUnref>;

} // namespace

SecretKeyring::SecretKeyring(std::string settingsKey, std::chrono::milliseconds timeout)
    : settingsKey_(std::move(settingsKey)), timeout_(timeout) {}

SecretKeyring::~SecretKeyring() {
    // Nothing has connected when the library was never loaded.
    if (SecretServiceLibrary::Loaded())
        SecretServiceLibrary::Get()->serviceDisconnect();
}

SecretStore::LookupResult SecretKeyring::Lookup(const std::string& name) {
    const SecretServiceLibrary* library = SecretServiceLibrary::Get();
    if (timedOut_ || library == nullptr)
        return {};
    const Attributes attributes = AttributesOf(*library, settingsKey_, name);
    const Result result(
        RunBounded(
            *library,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                library->passwordLookupv(Schema(), attributes.get(), cancellable, done, data);
            },
            timeout_, timedOut_),
        ObjectUnref{library});
    if (result == nullptr)
        return {};
    GError* raw = nullptr;
    gchar* secret = library->passwordLookupFinish(result.get(), &raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    if (error != nullptr)
        return {};
    if (secret == nullptr)
        return {LookupStatus::NotFound, {}};
    LookupResult found{LookupStatus::Found, secret};
    library->passwordFree(secret); // wiped before it is released
    return found;
}

bool SecretKeyring::Store(const std::string& name, const std::string& secret) {
    const SecretServiceLibrary* library = SecretServiceLibrary::Get();
    if (timedOut_ || library == nullptr)
        return false;
    const Attributes attributes = AttributesOf(*library, settingsKey_, name);
    const Result result(
        RunBounded(
            *library,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                library->passwordStorev(Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                        kLabel, secret.c_str(), cancellable, done, data);
            },
            timeout_, timedOut_),
        ObjectUnref{library});
    if (result == nullptr)
        return false;
    GError* raw = nullptr;
    const gboolean stored = library->passwordStoreFinish(result.get(), &raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    return stored && error == nullptr;
}

bool SecretKeyring::Remove(const std::string& name) {
    const SecretServiceLibrary* library = SecretServiceLibrary::Get();
    if (timedOut_ || library == nullptr)
        return false;
    const Attributes attributes = AttributesOf(*library, settingsKey_, name);
    const Result result(
        RunBounded(
            *library,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                library->passwordClearv(Schema(), attributes.get(), cancellable, done, data);
            },
            timeout_, timedOut_),
        ObjectUnref{library});
    if (result == nullptr)
        return false;
    GError* raw = nullptr;
    // False without an error: there was nothing to remove.
    library->passwordClearFinish(result.get(), &raw);
    const std::unique_ptr<GError, ErrorFree> error(raw);
    return error == nullptr;
}
