// The platform credential store on Linux: the freedesktop Secret Service
// (gnome-keyring, KWallet) through libsecret. Entries carry the attributes
// `service` and `username` and no schema attribute, so other tools that
// address entries by those two attributes see the same entries. Every call
// is bounded by a watchdog: a service that never answers makes the entry
// unreadable instead of hanging the program. Calls are serialised.
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/credential_store.h"

namespace vb {
namespace {

using Clock = std::chrono::steady_clock;

// How long one read, write or delete may take.
constexpr std::chrono::seconds kCallTimeout{5};
// After a call timed out, the service is taken as unreachable for this long,
// so one report over many accounts does not wait once per secret.
constexpr std::chrono::seconds kUnresponsiveHold{60};

// Cancels a GCancellable when the deadline passes before the guard dies.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    thread_ = std::thread([this, timeout] {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_for(lock, timeout, [this] { return done_; })) {
        fired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
    g_object_unref(cancellable_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  bool fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

struct HashTableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableUnref>;

struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The attribute table; the strings must outlive it.
Attributes attributes(const std::string& service, const std::string& user) {
  Attributes table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>("service"),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("username"), const_cast<char*>(user.c_str()));
  return table;
}

// A session bus can be reached only through its address variable or the
// per-user socket; without either, GLib would try to launch a bus.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

class SecretServiceStore : public CredentialStore {
 public:
  CredentialRead read(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    Call call(*this);
    if (!call.service) return call.failure();
    Attributes attrs = attributes(service, user);
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK |
                                                      SECRET_SEARCH_LOAD_SECRETS);
    GList* items = secret_service_search_sync(call.service.get(), nullptr, attrs.get(), flags,
                                              call.watchdog.cancellable(), call.error_slot());
    if (call.error) return call.failure();
    if (!items) return CredentialNotFound{};
    CredentialRead result = item_secret(SECRET_ITEM(items->data));
    g_list_free_full(items, g_object_unref);
    return result;
  }

  CredentialWrite write(const std::string& service, const std::string& user,
                        const Secret& secret) override {
    std::lock_guard lock(mutex_);
    Call call(*this);
    if (!call.service) return call.failure();
    Attributes attrs = attributes(service, user);
    const std::string label = user + "." + service;
    const std::string_view clear = secret.reveal();
    ValuePtr value(secret_value_new(clear.data(), static_cast<gssize>(clear.size()), "text/plain"));
    const gboolean stored = secret_service_store_sync(
        call.service.get(), nullptr, attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
        value.get(), call.watchdog.cancellable(), call.error_slot());
    if (!stored) return call.failure();
    return std::monostate{};
  }

  CredentialDelete remove(const std::string& service, const std::string& user) override {
    std::lock_guard lock(mutex_);
    Call call(*this);
    if (!call.service) return call.failure();
    Attributes attrs = attributes(service, user);
    const gboolean removed = secret_service_clear_sync(
        call.service.get(), nullptr, attrs.get(), call.watchdog.cancellable(), call.error_slot());
    if (call.error) return call.failure();
    if (!removed) return CredentialNotFound{};
    return std::monostate{};
  }

 private:
  // One bounded conversation with the service: reachability check,
  // watchdog, connection and the error of the last step.
  struct Call {
    explicit Call(SecretServiceStore& owner) : owner(owner), watchdog(kCallTimeout) {
      if (!session_bus_configured()) {
        reason = "no session bus";
        return;
      }
      if (Clock::now() < owner.unresponsive_until_) {
        reason = "Secret Service did not answer recently";
        return;
      }
      service.reset(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, watchdog.cancellable(),
                                            error_slot()));
    }

    ~Call() {
      if (error) g_error_free(error);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // Each conversation stops at its first error, so one slot is enough.
    GError** error_slot() { return &error; }

    CredentialFailure failure() {
      if (watchdog.fired()) {
        owner.unresponsive_until_ = Clock::now() + kUnresponsiveHold;
        return {"Secret Service did not answer in time"};
      }
      if (error) return {std::string("Secret Service: ") + error->message};
      return {reason.empty() ? "Secret Service failure" : reason};
    }

    SecretServiceStore& owner;
    Watchdog watchdog;
    ServicePtr service;
    GError* error = nullptr;
    std::string reason;
  };

  static CredentialRead item_secret(SecretItem* item) {
    if (secret_item_get_locked(item)) return CredentialFailure{"the entry is locked"};
    ValuePtr value(secret_item_get_secret(item));
    if (!value) return CredentialFailure{"the entry's secret could not be loaded"};
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    if (!g_utf8_validate(data, static_cast<gssize>(length), nullptr)) {
      return CredentialFailure{"the entry's secret is not UTF-8 text"};
    }
    return Secret(std::string(data, length));
  }

  std::mutex mutex_;
  Clock::time_point unresponsive_until_{};
};

}  // namespace

CredentialStore& platform_credential_store() {
  static SecretServiceStore store;
  return store;
}

}  // namespace vb
