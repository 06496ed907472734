// A small program for the keyring tests that need a process of their own, because the
// session bus a process talks to is fixed at its first use:
//   keyring_probe lookup|remove <settings key>
//   keyring_probe store <settings key> <secret>
//       one call on the keyring of the session bus in DBUS_SESSION_BUS_ADDRESS; prints
//       "found <secret>", "not-found", "stored", "removed" or "absent".
//   keyring_probe silent-owner <bus name>
//       owns the name on the session bus and never answers a call to it; prints "ready"
//       once it owns the name and runs until its standard input is closed.
#include "settings/SecretKeyring.h"

#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Drops every call addressed to this connection, so the caller waits for a reply that
// never comes; replies and signals still reach it.
GDBusMessage* DropCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

int RunSilentOwner(const char* name) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        std::cerr << "no session bus: " << error->message << "\n";
        g_error_free(error);
        return 1;
    }
    g_dbus_connection_add_filter(bus, DropCalls, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        std::cerr << "RequestName failed: " << error->message << "\n";
        g_error_free(error);
        return 1;
    }
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1 /* PRIMARY_OWNER */) {
        std::cerr << "name not owned: " << result << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    g_object_unref(bus);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "silent-owner") == 0)
        return RunSilentOwner(argv[2]);
    if (argc < 3) {
        std::cerr << "usage: keyring_probe lookup|store|remove|silent-owner ...\n";
        return 2;
    }
    const std::string command = argv[1];
    SecretKeyring keyring(argv[2]);
    if (command == "lookup" && argc == 3) {
        const SecretStore::LookupResult found = keyring.Lookup("KEY");
        if (found.Status == SecretStore::LookupStatus::Found)
            std::cout << "found " << found.Secret << "\n";
        else
            std::cout << (found.Status == SecretStore::LookupStatus::NotFound ? "not-found"
                                                                              : "absent")
                      << "\n";
        return 0;
    }
    if (command == "store" && argc == 4) {
        std::cout << (keyring.Store("KEY", argv[3]) ? "stored" : "absent") << "\n";
        return 0;
    }
    if (command == "remove" && argc == 3) {
        std::cout << (keyring.Remove("KEY") ? "removed" : "absent") << "\n";
        return 0;
    }
    std::cerr << "bad arguments\n";
    return 2;
}
