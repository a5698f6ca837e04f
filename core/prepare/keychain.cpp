#include "core/prepare/keychain.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <utility>

#include "core/json/json.hpp"

namespace halvero {
namespace {

// Items match on the two attributes alone, so entries stored by other tools under the same
// service and account (`secret-tool store service Halvero account NAME`) are found too.
const SecretSchema kSchema = {
    "org.halvero.Secret",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr std::string_view kUnavailable = "The desktop keychain is unavailable: ";

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemList = std::unique_ptr<GList, ItemListFree>;

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

KeychainError unavailable(std::string_view why) {
  return {KeychainError::Kind::unavailable, std::string(kUnavailable) + std::string(why)};
}

KeychainError locked() { return {KeychainError::Kind::locked, "The desktop keychain is locked"}; }

// The Secret Service's message without the "GDBus.Error:name: " prefix of remote errors.
std::string message_of(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message ? error->message : "";
}

KeychainError from_gerror(GError* raw) {
  ErrorPtr error(raw);
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return locked();
  const std::string message = message_of(error.get());
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) {
    return unavailable("it has no default keyring");
  }
  // gnome-keyring's answer for an alias whose keyring was never created.
  if (message.find("Object does not exist") != std::string::npos) return unavailable("it has no default keyring");
  return {KeychainError::Kind::refused, "The desktop keychain failed: " + message};
}

bool names_no_service(const GError* error) {
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_FAILED:
      return true;
    default:
      return false;
  }
}

// The session's Secret Service with a session open for moving secrets. The bus is reached
// first on its own, so that "no bus" and "no Secret Service on the bus" read differently.
Result<ObjectPtr<SecretService>, KeychainError> open_service() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus == nullptr) {
    g_clear_error(&raw);
    return fail(unavailable("there is no D-Bus session bus"));
  }
  g_object_unref(bus);
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  if (service == nullptr) {
    ErrorPtr error(raw);
    if (error == nullptr || names_no_service(error.get())) {
      return fail(unavailable("no Secret Service (such as GNOME Keyring) runs on the session bus"));
    }
    return fail(from_gerror(error.release()));
  }
  return ObjectPtr<SecretService>(service);
}

// Names travel as D-Bus strings: UTF-8 without NUL, or the call would be cut or refused.
Status<KeychainError> check_account(std::string_view account) {
  if (account.find('\0') != std::string_view::npos || !is_valid_utf8(account)) {
    return fail(KeychainError{KeychainError::Kind::unaddressable,
                              "Keychain entry names must be UTF-8 text without NUL characters"});
  }
  return ok_unit;
}

// The attribute table borrows the account's characters; it lives no longer than `account`.
std::unique_ptr<GHashTable, HashTableUnref> attributes_of(const std::string& account) {
  std::unique_ptr<GHashTable, HashTableUnref> table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(kKeychainService.data()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

// Every item of the entry in any keyring, locked ones included; nothing is unlocked.
Result<ItemList, KeychainError> find_items(SecretService* service, const std::string& account, bool load_secrets) {
  auto attributes = attributes_of(account);
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                                    (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
  GError* raw = nullptr;
  GList* items = secret_service_search_sync(service, &kSchema, attributes.get(), flags, nullptr, &raw);
  if (raw != nullptr) {
    g_list_free_full(items, g_object_unref);
    return fail(from_gerror(raw));
  }
  return ItemList(items);
}

Result<ObjectPtr<SecretCollection>, KeychainError> default_collection(SecretService* service) {
  GError* raw = nullptr;
  ObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
  if (raw != nullptr) return fail(from_gerror(raw));
  return collection;
}

// A locked keyring does not match searches at all (its attributes are sealed too), so a search
// that found nothing proves nothing while the default keyring is locked.
Status<KeychainError> unless_default_locked(SecretService* service) {
  auto collection = default_collection(service);
  if (!collection) return fail(std::move(collection).error());
  if (*collection != nullptr && secret_collection_get_locked(collection->get())) return fail(locked());
  return ok_unit;
}

}  // namespace

Result<std::optional<std::string>, KeychainError> keychain_read(std::string_view account) {
  if (auto checked = check_account(account); !checked) return fail(std::move(checked).error());
  auto service = open_service();
  if (!service) return fail(std::move(service).error());
  const std::string name(account);
  auto items = find_items(service->get(), name, true);
  if (!items) return fail(std::move(items).error());
  bool saw_locked = false;
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) {
      saw_locked = true;
      continue;
    }
    ValuePtr value(secret_item_get_secret(item));
    if (value == nullptr) continue;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
  }
  if (saw_locked) return fail(locked());
  if (auto open = unless_default_locked(service->get()); !open) return fail(std::move(open).error());
  return std::optional<std::string>();
}

Status<KeychainError> keychain_write(std::string_view account, std::string_view value) {
  if (auto checked = check_account(account); !checked) return checked;
  auto service = open_service();
  if (!service) return fail(std::move(service).error());
  auto found = default_collection(service->get());
  if (!found) return fail(std::move(found).error());
  ObjectPtr<SecretCollection> collection = std::move(found).value();
  if (collection == nullptr) return fail(unavailable("it has no default keyring"));
  // Storing into a locked keyring would ask the user to unlock it.
  if (secret_collection_get_locked(collection.get())) return fail(locked());

  const std::string name(account);
  auto attributes = attributes_of(name);
  ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  const std::string label = std::string(kKeychainService) + ": " + name;
  GError* raw = nullptr;
  ObjectPtr<SecretItem> item(secret_item_create_sync(collection.get(), &kSchema, attributes.get(), label.c_str(),
                                                     secret.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, &raw));
  if (raw != nullptr) return fail(from_gerror(raw));
  return ok_unit;
}

Status<KeychainError> keychain_delete(std::string_view account) {
  if (auto checked = check_account(account); !checked) return checked;
  auto service = open_service();
  if (!service) return fail(std::move(service).error());
  const std::string name(account);
  auto items = find_items(service->get(), name, false);
  if (!items) return fail(std::move(items).error());
  if (items->get() == nullptr) return unless_default_locked(service->get());
  for (GList* at = items->get(); at != nullptr; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    if (secret_item_get_locked(item)) return fail(locked());
    GError* raw = nullptr;
    if (!secret_item_delete_sync(item, nullptr, &raw)) return fail(from_gerror(raw));
  }
  return ok_unit;
}

}  // namespace halvero
