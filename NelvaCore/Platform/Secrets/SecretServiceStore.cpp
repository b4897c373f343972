/*
 * Keeps secrets in the desktop keyring through libsecret's blocking calls. Each read, write or
 * delete starts a CancelAfter, connects, builds the attribute table and makes one request, with
 * the same cancellable passed to the connection and the request. A GError then becomes a
 * SecretStoreError, whose kind depends on whether the time ran out, no service could be reached or
 * the service refused. Holders release the GLib objects on every path, exceptions included.
 * clearService stands apart: it uses no time limit of its own and swallows its errors.
 */
#include "NelvaCore/Platform/Secrets/SecretServiceStore.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <thread>

namespace nelva {
namespace {

// The schema named schemaName with these text attributes; the rest of its fields stay zero,
// which also ends the attribute list.
SecretSchema schemaOf(SecretSchemaFlags flags, std::initializer_list<const char*> attributes) {
  SecretSchema schema{};
  schema.name = SecretServiceStore::schemaName;
  schema.flags = flags;
  std::size_t at = 0;
  for (const char* name : attributes) {
    // SecretSchema has room for 32 attributes and the list ends at a null name, so at most 31 may
    // be passed.
    schema.attributes[at++] = {name, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  return schema;
}

// This store's items: exactly a service and an account, under this schema's name.
const SecretSchema* itemSchema() {
  // Built once, on first use and safely across threads, and then kept, so the returned pointer
  // stays valid for the whole run.
  static const SecretSchema schema = schemaOf(SECRET_SCHEMA_NONE, {"service", "account"});
  return &schema;
}

// The items of every schema, matched by their "service" attribute alone.
const SecretSchema* serviceSchema() {
  // With this flag libsecret ignores the schema's name when matching, so items stored under
  // another name are found too.
  static const SecretSchema schema = schemaOf(SECRET_SCHEMA_DONT_MATCH_NAME, {"service"});
  return &schema;
}

// std::unique_ptr skips its deleter for a null pointer, so these need no null check.
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using ErrorHolder = std::unique_ptr<GError, ErrorFree>;
using ServiceHolder = std::unique_ptr<SecretService, ObjectUnref>;
using CancellableHolder = std::unique_ptr<GCancellable, ObjectUnref>;
using ValueHolder = std::unique_ptr<SecretValue, ValueUnref>;
using TableHolder = std::unique_ptr<GHashTable, TableUnref>;

// A cancellable that cancels itself once the time is up; the watch ends with the object.
class CancelAfter {
 public:
  explicit CancelAfter(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    // Started in the body, once the mutex, the condition variable and the flag it uses exist.
    watch_ = std::jthread([this, timeout](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      // The predicate never holds, so the wait gives false both when the time is up and when the
      // destructor asks for a stop; the stop token tells them apart.
      if (!wake_.wait_for(lock, stop, timeout, [] { return false; })) {
        if (!stop.stop_requested()) {
          // Set before cancelling and under the mutex, so a caller whose request ends through this
          // cancellation finds timedOut() true.
          timedOut_ = true;
          g_cancellable_cancel(cancellable_.get());
        }
      }
    });
  }
  ~CancelAfter() {
    // The stop request ends the wait at once, so a quick call does not sit out the rest of its
    // timeout. The join comes before the members the thread uses are destroyed.
    watch_.request_stop();
    watch_.join();
  }
  CancelAfter(const CancelAfter&) = delete;
  CancelAfter& operator=(const CancelAfter&) = delete;

  GCancellable* get() const { return cancellable_.get(); }
  bool timedOut() {
    std::lock_guard lock(mutex_);
    return timedOut_;
  }

 private:
  CancellableHolder cancellable_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool timedOut_ = false;
  std::jthread watch_;
};

std::string detailOf(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

bool meansNoService(const GError* error) {
  // Error codes are unique only within their domain, so the domain is compared first. The codes
  // cover a missing bus, a name without an owner and a service that could not be launched.
  return error != nullptr && error->domain == G_DBUS_ERROR &&
         (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN ||
          error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER || error->code == G_DBUS_ERROR_NO_SERVER ||
          error->code == G_DBUS_ERROR_SPAWN_FAILED ||
          error->code == G_DBUS_ERROR_SPAWN_EXEC_FAILED ||
          error->code == G_DBUS_ERROR_SPAWN_CHILD_EXITED ||
          error->code == G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

[[noreturn]] void throwUnavailable(const GError* error) {
  throw SecretStoreError(SecretStoreError::Kind::unavailable,
                         "No keyring is available to keep sign-in tokens: sign-in needs a Secret "
                         "Service such as gnome-keyring running in this session (" +
                             detailOf(error) + ").");
}

std::string secondsText(std::chrono::milliseconds timeout) {
  // Rounds up, so a short limit is not reported as 0 seconds: 1 ms gives "1 second", 1500 ms gives
  // "2 seconds" and 120000 ms gives "120 seconds".
  const auto seconds = (timeout.count() + 999) / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The action is a past participle that completes the sentence, such as "read" or "stored".
[[noreturn]] void throwFailure(const char* action, const GError* error, CancelAfter& watch,
                               std::chrono::milliseconds timeout) {
  // Checked first, because a cancelled request also reports an error, which would otherwise be
  // shown as a refusal by the keyring.
  if (watch.timedOut()) {
    throw SecretStoreError(SecretStoreError::Kind::failed,
                           "The keyring did not answer within " + secondsText(timeout) +
                               ", so the sign-in token could not be " + action + ".");
  }
  if (meansNoService(error)) throwUnavailable(error);
  throw SecretStoreError(SecretStoreError::Kind::failed,
                         std::string("The keyring refused: the sign-in token could not be ") +
                             action + " (" + detailOf(error) + ").");
}

// The shared connection to the service, with a session open for passing secrets.
ServiceHolder connect(CancelAfter& watch, std::chrono::milliseconds timeout) {
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, watch.get(), &raw);
  ErrorHolder error(raw);
  if (service == nullptr) {
    // Apart from a time-out, any failure to connect counts as unavailable, whatever its error
    // code.
    if (watch.timedOut()) throwFailure("reached", error.get(), watch, timeout);
    throwUnavailable(error.get());
  }
  return ServiceHolder(service);
}

TableHolder attributesFor(const std::string& service, const std::string& key) {
  // The table borrows the texts; they outlive every call it is passed to.
  TableHolder table(g_hash_table_new(g_str_hash, g_str_equal));
  // The casts only satisfy GLib's untyped pointers. The table has no destroy functions, so it
  // frees neither keys nor values.
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(key.c_str()));
  return table;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service)
    : SecretServiceStore(std::move(service), Options{}) {}

SecretServiceStore::SecretServiceStore(std::string service, Options options)
    : service_(std::move(service)), options_(options) {
  // Tests the member, since the parameter has already been moved from.
  if (service_.empty())
    throw std::invalid_argument("SecretServiceStore: service must not be empty");
  if (options_.timeout.count() <= 0) {
    throw std::invalid_argument("SecretServiceStore: Options::timeout must be positive");
  }
}

std::optional<SecretBytes> SecretServiceStore::read(const std::string& key) {
  // One limit covers the connection and the request together: if connecting takes 30 of 120
  // seconds, 90 remain for the lookup and any unlock prompt.
  CancelAfter watch(options_.timeout);
  ServiceHolder service = connect(watch, options_.timeout);
  TableHolder attributes = attributesFor(service_, key);
  GError* raw = nullptr;
  ValueHolder value(
      secret_service_lookup_sync(service.get(), itemSchema(), attributes.get(), watch.get(), &raw));
  ErrorHolder error(raw);
  // A failed lookup and an absent key both give a null value, so the error must be tested before
  // the value.
  if (error) throwFailure("read", error.get(), watch, options_.timeout);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // The item exists but holds no bytes, which is an empty secret and not an absent key.
  if (bytes == nullptr) return SecretBytes{};
  // Copied by length, so zero bytes inside the secret survive, and copied before the holder
  // releases the value.
  return SecretBytes(reinterpret_cast<const std::uint8_t*>(bytes),
                     reinterpret_cast<const std::uint8_t*>(bytes) + length);
}

void SecretServiceStore::write(const SecretBytes& bytes, const std::string& key) {
  CancelAfter watch(options_.timeout);
  ServiceHolder service = connect(watch, options_.timeout);
  TableHolder attributes = attributesFor(service_, key);
  // The explicit length matters: given a negative one, libsecret would treat the data as text
  // ending at the first zero byte.
  ValueHolder value(secret_value_new(reinterpret_cast<const gchar*>(bytes.data()),
                                     static_cast<gssize>(bytes.size()),
                                     "application/octet-stream"));
  GError* raw = nullptr;
  // An item with the same attributes is replaced, so a key never has two items.
  const gboolean stored =
      secret_service_store_sync(service.get(), itemSchema(), attributes.get(),
                                SECRET_COLLECTION_DEFAULT, label, value.get(), watch.get(), &raw);
  ErrorHolder error(raw);
  // The message is built from the error when there is one; a false result without an error reads
  // "unknown error".
  if (!stored || error) throwFailure("stored", error.get(), watch, options_.timeout);
}

void SecretServiceStore::delete_(const std::string& key) {
  CancelAfter watch(options_.timeout);
  ServiceHolder service = connect(watch, options_.timeout);
  TableHolder attributes = attributesFor(service_, key);
  GError* raw = nullptr;
  // False without an error means there was nothing to remove, which is no failure.
  secret_service_clear_sync(service.get(), itemSchema(), attributes.get(), watch.get(), &raw);
  ErrorHolder error(raw);
  if (error) throwFailure("removed", error.get(), watch, options_.timeout);
}

void SecretServiceStore::clearService(const std::string& service) {
  GError* raw = nullptr;
  // The attribute names and values are variadic and end at the last null pointer. The null before
  // the error argument means that no cancellable is used.
  secret_password_clear_sync(serviceSchema(), nullptr, &raw, "service", service.c_str(), nullptr);
  // A reset clears what it can; an item or a service it cannot reach is left as it is.
  if (raw != nullptr) g_error_free(raw);
}

}  // namespace nelva
