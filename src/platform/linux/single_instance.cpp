/*
 * Lets a later start hand over to the instance already running, with the app's bus name as the
 * meeting point. The starting side resolves the name to a connection, checks that connection's
 * user, and sends it Activate with the startup token, blocking on each call. The running side owns
 * the name, registers an object at a path derived from the same id, and asks the bus for each
 * caller's user before it shows the window and replies. It works through main loop callbacks,
 * which pass one Answerer along.
 */
#include "platform/linux/single_instance.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "lib/base/log.hpp"

namespace morquel::platform::gtk {
namespace {

constexpr const char* kInterface = "org.freedesktop.Application";
// The running instance answers from its main loop, which never waits long;
// one that hangs keeps a second start from its own window only for the bus's
// default wait (25 s), a busy one still answers within it.
constexpr int kCallTimeoutMs = -1;

// Only Activate exists: GDBus refuses every other method and interface.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

// Accepts 1 to 256 bytes of printable ASCII without spaces. The bytes are read as unsigned, so
// those of UTF-8 text above 0x7e are refused rather than seen as negative numbers.
bool plain_token(std::string_view t) {
    if (t.empty() || t.size() > 256) return false;
    for (unsigned char c : t)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

// Takes ownership: the error is freed here, so a caller must not touch it afterwards. The message
// is copied out first.
std::string error_text(GError* err) {
    std::string t = err ? err->message : "onbekende fout";
    if (err) g_error_free(err);
    return t;
}

// The bus's own answer about a connection: the user it runs as.
bool connection_user(GDBusConnection* bus, const char* name, guint32& uid, std::string& why) {
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixUser",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    if (!r) {
        why = error_text(err);
        return false;
    }
    g_variant_get(r, "(u)", &uid);
    g_variant_unref(r);
    return true;
}

// What the running side needs for each call. The D-Bus callbacks hold it as a raw pointer, so it
// must stay at one address and is not freed.
struct Answerer {
    std::string path;
    std::function<void(const std::string&)> show;
    GDBusNodeInfo* info = nullptr;
};

// One Activate waiting for the bus to name its caller's user. It is made in on_method_call and
// owned by on_caller_user from the moment that callback runs.
struct PendingCall {
    Answerer* answerer;
    GDBusMethodInvocation* invocation;
    std::string token;
};

void on_caller_user(GObject* source, GAsyncResult* res, gpointer data) {
    // Taking ownership first frees the call on both the refusal and the success path.
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    guint32 uid = 0;
    if (r) {
        g_variant_get(r, "(u)", &uid);
        g_variant_unref(r);
    } else {
        g_error_free(err);
    }
    // After its unref, r serves only as a sign that the lookup worked. The test is needed because
    // a failed lookup leaves uid at 0, which would match when the app runs as root.
    if (!r || uid != ::getuid()) {
        log::warn(log::source::kWindow, "verzoek om het venster te tonen van een andere gebruiker geweigerd");
        g_dbus_method_invocation_return_error_literal(call->invocation, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED,
                                                      "alleen voor dezelfde gebruiker");
        return;
    }
    log::info(log::source::kWindow, "Morquel is opnieuw gestart; het venster wordt getoond");
    // The window is shown before the reply goes out, so the other start learns of success only
    // after show has returned.
    if (call->answerer->show) call->answerer->show(call->token);
    // A null value sends an empty tuple, the "()" that the starting side expects.
    g_dbus_method_invocation_return_value(call->invocation, nullptr);
}

void on_method_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* answerer = static_cast<Answerer*>(data);
    // A message without a sender has no connection name to look up, so it is refused in the same
    // way as an unknown method.
    if (g_strcmp0(method, "Activate") != 0 || !sender) {
        g_dbus_method_invocation_return_error_literal(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                                      "onbekende methode");
        return;
    }
    // Of the platform data only the token that lets the window come to the
    // front is read, and only as a plain short text.
    std::string token;
    GVariant* dict = g_variant_get_child_value(params, 0);
    // The first key with a plain value wins: a missing or unfit activation-token leaves the turn
    // to desktop-startup-id. The "&s" format borrows the text from the dictionary, so it is copied
    // into token before the unref below.
    for (const char* key : {"activation-token", "desktop-startup-id"}) {
        const gchar* v = nullptr;
        if (token.empty() && g_variant_lookup(dict, key, "&s", &v) && v && plain_token(v)) token = v;
    }
    g_variant_unref(dict);
    // The session bus is the user's own; the caller's user is checked all the
    // same, so that a bus open to others still reaches nothing here.
    auto* call = new PendingCall{answerer, invocation, std::move(token)};
    // Asynchronous, because this runs on the main loop and a blocking call would freeze the
    // window. The invocation stays unanswered until on_caller_user replies to it.
    g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, on_caller_user, call);
}

const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

void on_bus_acquired(GDBusConnection* bus, const gchar*, gpointer data) {
    auto* answerer = static_cast<Answerer*>(data);
    GError* err = nullptr;
    // The object is registered when the connection is there but before the name is requested, so a
    // start that finds the name also finds the object.
    if (!g_dbus_connection_register_object(bus, answerer->path.c_str(), answerer->info->interfaces[0], &kVtable,
                                           answerer, nullptr, &err))
        log::warn(log::source::kWindow, "nieuwe starts bereiken deze instantie niet: " + error_text(err));
}

// GLib also calls this when there was no connection at all, with a null bus; the message tells the
// two cases apart.
void on_name_lost(GDBusConnection* bus, const gchar* name, gpointer) {
    log::warn(log::source::kWindow,
              std::string("nieuwe starts bereiken deze instantie niet: ") +
                  (bus ? std::string("de naam ") + name + " is al van een andere verbinding" : "geen sessiebus"));
}

}  // namespace

// Object paths allow only letters, digits and underscores between slashes, so "a.my-app" becomes
// "/a/my_app". Both sides derive the path here and so agree on it.
std::string instance_object_path(std::string_view app_id) {
    std::string path = "/";
    for (char c : app_id) {
        if (c == '.')
            path += '/';
        else if (g_ascii_isalnum(c) || c == '_')
            path += c;
        else
            path += '_';
    }
    return path;
}

std::string startup_token_from_environment() {
    for (const char* var : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* v = std::getenv(var);
        // A first variable that is set but not plain does not end the search; the second is still
        // tried.
        if (v && plain_token(v)) return v;
    }
    return {};
}

bool show_running_instance(std::string_view app_id, const std::string& startup_token) {
    std::string id(app_id);
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        log::info(log::source::kWindow, "lopende Morquel niet bereikt: geen sessiebus (" + error_text(err) + ")");
        return false;
    }
    // The call goes to the connection that owns the name now, once the bus
    // has said it runs as this user.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &err);
    if (!r) {
        log::info(log::source::kWindow, "lopende Morquel niet bereikt: niet op de sessiebus (" + error_text(err) + ")");
        g_object_unref(bus);
        return false;
    }
    const gchar* owner_c = nullptr;
    g_variant_get(r, "(&s)", &owner_c);
    // This is the connection's unique name, such as ":1.42". The user check and the Activate both
    // go to it, so a change of the well-known name's owner in between cannot redirect the call. It
    // is copied because owner_c points into r.
    std::string owner = owner_c ? owner_c : "";
    g_variant_unref(r);
    guint32 uid = 0;
    std::string why;
    // An empty why after this test means that the lookup worked but the user differs, and the log
    // message is chosen by that.
    if (!connection_user(bus, owner.c_str(), uid, why) || uid != ::getuid()) {
        log::warn(log::source::kWindow, "lopende Morquel niet bereikt: " +
                                            (why.empty() ? std::string("de naam is van een andere gebruiker") : why));
        g_object_unref(bus);
        return false;
    }
    GVariantBuilder data;
    g_variant_builder_init(&data, G_VARIANT_TYPE_VARDICT);
    if (!startup_token.empty()) {
        // The same token goes under both keys, so a receiver that knows just one of them still
        // finds it.
        g_variant_builder_add(&data, "{sv}", "desktop-startup-id", g_variant_new_string(startup_token.c_str()));
        g_variant_builder_add(&data, "{sv}", "activation-token", g_variant_new_string(startup_token.c_str()));
    }
    // Passing the builder to g_variant_new also uses it up, so it needs no clearing. A refusal, a
    // timeout and an owner that has gone in the meantime all come back as a null r, and so as
    // false.
    r = g_dbus_connection_call_sync(bus, owner.c_str(), instance_object_path(app_id).c_str(), kInterface, "Activate",
                                    g_variant_new("(a{sv})", &data), G_VARIANT_TYPE("()"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &err);
    g_object_unref(bus);
    if (!r) {
        log::warn(log::source::kWindow, "lopende Morquel niet bereikt: " + error_text(err));
        return false;
    }
    g_variant_unref(r);
    log::info(log::source::kWindow, "Morquel draait al; het venster van die instantie is getoond");
    return true;
}

void answer_later_starts(std::string_view app_id, std::function<void(const std::string&)> show) {
    auto* answerer = new Answerer{instance_object_path(app_id), std::move(show)};  // lives as long as the process
    GError* err = nullptr;
    answerer->info = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (!answerer->info) {
        log::warn(log::source::kWindow, "nieuwe starts bereiken deze instantie niet: " + error_text(err));
        return;
    }
    // A string_view need not end in a null byte, and GLib wants a C string; GLib keeps its own
    // copy of the name.
    std::string id(app_id);
    // Without queueing, a name that is already taken leads straight to on_name_lost instead of a
    // place in line. The returned id is not kept, so the name is held until the process ends or
    // the connection closes.
    g_bus_own_name(G_BUS_TYPE_SESSION, id.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus_acquired, nullptr,
                   on_name_lost, answerer, nullptr);
}

}  // namespace morquel::platform::gtk
