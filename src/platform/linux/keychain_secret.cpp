/*
 * Stores, reads and removes secrets in the desktop's Secret Service through libsecret. An item is
 * found by two attributes: the service name fixed at construction and the account given per call.
 * get(), set() and remove() take the same path: warn when on the main thread, open the service,
 * build the attributes, call libsecret synchronously and turn its GError into an Error. Reading or
 * storing that fails on a lock gives the kind KeychainLocked, so callers can tell it from other
 * failures.
 */
#include "platform/linux/keychain_secret.hpp"

#include <libsecret/secret.h>

#include <memory>

#include "lib/base/log.hpp"
#include "lib/base/version.hpp"

namespace morquel::platform {
namespace {

constexpr const char* kLogSource = "morquel_client::keychain";

// The schema is static because callers get a pointer to it; the entry with the null name ends the
// attribute list.
const SecretSchema* schema() {
    // The schema's name is not matched, so items stored by other tools under
    // the same two attributes are found too.
    static const SecretSchema s = {
        "nl.morquel.client.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &s;
}

// unique_ptr skips its deleter for null, so a GError that was never set can be wrapped too.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct HashUnref {
    void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;

std::string message(const GError* e) { return e && e->message ? e->message : "onbekende fout"; }

// Only logs: the keychain call still goes on and blocks the thread.
void warn_if_main_thread() {
    // The default main context is owned by the thread that runs the GTK loop.
    if (g_main_context_is_owner(g_main_context_default()))
        log::warn(kLogSource, "sleutelbos aangeroepen vanaf de hoofdthread; dit blokkeert het venster");
}

Result<ServicePtr> open_service() {
    GError* raw = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr err(raw);
    if (!s) return Error("geen Secret Service bereikbaar (is er een sleutelbos-dienst actief?): " + message(err.get()));
    return ServicePtr(s);
}

AttributesPtr attributes(const std::string& service, std::string_view account) {
    GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(h, g_strdup("service"), g_strdup(service.c_str()));
    // The table frees keys and values with g_free, so each must be its own copy. The account is
    // copied by length, since a string_view need not end in a zero byte.
    g_hash_table_insert(h, g_strdup("account"), g_strndup(account.data(), account.size()));
    return AttributesPtr(h);
}

}  // namespace

SecretKeychain::SecretKeychain(std::string service) : service_(std::move(service)) {}
SecretKeychain::SecretKeychain() : SecretKeychain(kBundleId) {}

Result<std::optional<std::string>> SecretKeychain::get(std::string_view account) {
    warn_if_main_thread();
    MQ_TRY(ServicePtr svc, open_service());
    auto attrs = attributes(service_, account);

    // Unlike the plain password lookup (which sees unlocked items only and
    // answers "nothing" for a locked one), this search lists locked items too;
    // ALL gives every match, UNLOCK asks the user to unlock locked ones. An
    // empty list is then the only "missing".
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(
        svc.get(), schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &raw);
    ErrorPtr err(raw);
    // Checked before the empty list, so a failed search is not taken for a missing item.
    if (err) return Error("sleutelbos doorzoeken: " + message(err.get()));
    if (!items) return std::optional<std::string>{};

    std::optional<std::string> found;
    bool locked = false;
    for (GList* l = items; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            GError* lraw = nullptr;
            // The load call takes a list, so this one item gets a list node on the stack; nothing
            // has to be freed for it.
            GList one = {item, nullptr, nullptr};
            if (secret_item_load_secrets_sync(&one, nullptr, &lraw)) value = secret_item_get_secret(item);
            if (lraw) g_error_free(lraw);
        }
        if (!value) {
            // Still no secret after the second load counts as locked, and the next match gets its
            // turn.
            locked = true;
            continue;
        }
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        // The bytes belong to the value, so they are copied out before the unref.
        found = std::string(data, len);
        secret_value_unref(value);
        // The first readable match wins: with one locked and two readable items, the second is
        // returned and the lock is not reported.
        break;
    }
    g_list_free_full(items, g_object_unref);
    if (found) return found;
    if (locked)
        return Error::of_kind(
            "het sleutelbos-item is vergrendeld of het ontgrendelen is geweigerd (ontgrendel de sleutelbos en probeer "
            "opnieuw)",
            KeychainLocked{});
    return Error("het sleutelbos-item gaf geen geheim");
}

Status SecretKeychain::set(std::string_view account, std::string_view secret) {
    warn_if_main_thread();
    MQ_TRY(ServicePtr svc, open_service());
    auto attrs = attributes(service_, account);
    const std::string label = std::string(kProductName) + " (" + std::string(account) + ")";
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* raw = nullptr;
    // An item that already has these attributes in the default collection is updated, not doubled.
    // The label is for people to read and plays no part in finding the item.
    gboolean ok = secret_service_store_sync(svc.get(), schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            value, nullptr, &raw);
    secret_value_unref(value);
    ErrorPtr err(raw);
    if (!ok) {
        std::string text = "opslaan in de sleutelbos: " + message(err.get());
        if (g_error_matches(err.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
            return Error::of_kind(std::move(text), KeychainLocked{});
        return Error(std::move(text));
    }
    return {};
}

Status SecretKeychain::remove(std::string_view account) {
    warn_if_main_thread();
    MQ_TRY(ServicePtr svc, open_service());
    auto attrs = attributes(service_, account);
    GError* raw = nullptr;
    // Matches on the two attributes alone, so an item another tool stored under them is removed as
    // well.
    secret_service_clear_sync(svc.get(), schema(), attrs.get(), nullptr, &raw);
    ErrorPtr err(raw);
    // FALSE without an error means there was nothing to remove.
    if (err) return Error("verwijderen uit de sleutelbos: " + message(err.get()));
    return {};
}

}  // namespace morquel::platform
