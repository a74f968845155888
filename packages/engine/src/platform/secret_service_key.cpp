/*
 * Reads and stores the data key as a Secret Service item found by a single "purpose" attribute of
 * one schema, through libsecret's blocking calls. Each call of keys or keep opens its own Session,
 * which connects with an open session and builds the attribute table, and its destructor releases
 * both. Session::collect gathers every stored key of the right length, and keep stores a new item
 * only when collect finds none.
 */
#include "platform/secret_service_key.h"

#include <libsecret/secret.h>

#include <cstring>

#include "output/log.h"

namespace solvane {

namespace {

const SecretSchema& schema() {
  // Built once on first use. The unset attribute entries stay zeroed, and libsecret reads a null
  // attribute name as the end of the list.
  static const SecretSchema s = [] {
    SecretSchema made{};
    made.name = "com.dorovivar.app.Solvane.DataKey";
    made.flags = SECRET_SCHEMA_NONE;
    made.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return made;
  }();
  return s;
}

// Owns what one exchange with the service holds.
struct Session {
  Session() : service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr)) {
    // The attribute table is built only when the service answered; otherwise it stays null and the
    // destructor skips it.
    if (service != nullptr) attributes = secret_attributes_build(&schema(), "purpose", "data protection", nullptr);
  }
  ~Session() {
    if (attributes != nullptr) g_hash_table_unref(attributes);
    if (service != nullptr) g_object_unref(service);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Appends the keys of every unlocked item.
  void collect(std::vector<DataKey>& out) const {
    // Errors are not collected here: a search that finds nothing gives a null list, and the loop
    // then appends nothing.
    GList* items = secret_service_search_sync(
        service, &schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, nullptr);
    for (GList* i = items; i != nullptr; i = i->next) {
      SecretValue* value = secret_item_get_secret(static_cast<SecretItem*>(i->data));
      // Items whose secret was not loaded, such as locked ones, give no value and are skipped.
      if (value == nullptr) continue;
      size_t size = 0;
      const gchar* bytes = secret_value_get(value, &size);
      DataKey key;
      // A value of any other length is dropped, not truncated or padded.
      if (size == key.bytes.size()) {
        std::memcpy(key.bytes.data(), bytes, size);
        out.push_back(key);
      }
      secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
  }

  SecretService* service;
  GHashTable* attributes = nullptr;
};

}  // namespace

// When the service cannot be reached, `out` is left as it was.
void SecretServiceKey::keys(std::vector<DataKey>& out) {
  const Session session;
  if (session.service != nullptr) session.collect(out);
}

bool SecretServiceKey::keep(const DataKey& key) {
  const Session session;
  if (session.service == nullptr) return false;
  std::vector<DataKey> present;
  session.collect(present);
  // Storing is refused whenever a key is already readable, so keep never adds a second item or
  // replaces the first one.
  if (!present.empty()) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(session.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                       nullptr);
  // Without a default collection there is nowhere to store, so this reports false.
  if (collection == nullptr) return false;
  bool kept = false;
  // Storing into a locked collection would ask the user to unlock it.
  if (!secret_collection_get_locked(collection)) {
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.bytes.data()),
                                          static_cast<gssize>(key.bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    // The same attributes as the search, so a later keys call finds this item.
    kept = secret_service_store_sync(session.service, &schema(), session.attributes,
                                     g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)),
                                     "Solvane data protection key", value, nullptr, &error);
    if (!kept) logLine("can't keep the data key in the Secret Service (%s)", error != nullptr ? error->message : "");
    g_clear_error(&error);
    secret_value_unref(value);
  }
  g_object_unref(collection);
  return kept;
}

}  // namespace solvane
