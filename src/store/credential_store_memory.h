// MemoryCredentialStore: an in-memory CredentialStore for tests. Entries are
// keyed by (service, user); each operation can be made to fail per service,
// and every call is recorded (without secrets) so tests can see what was
// touched. Not thread-safe.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/credential_store.h"

namespace vb {

class MemoryCredentialStore : public CredentialStore {
 public:
  CredentialRead read(const std::string& service, const std::string& user) override;
  CredentialWrite write(const std::string& service, const std::string& user,
                        const Secret& secret) override;
  CredentialDelete remove(const std::string& service, const std::string& user) override;

  void put(const std::string& service, const std::string& user, std::string secret);
  bool has(const std::string& service, const std::string& user) const;
  std::string get(const std::string& service, const std::string& user) const;
  std::size_t size() const { return entries_.size(); }

  // Makes every read / write / remove on `service` fail.
  void fail_reads(const std::string& service) { failing_reads_.insert(service); }
  void fail_writes(const std::string& service) { failing_writes_.insert(service); }
  void fail_removes(const std::string& service) { failing_removes_.insert(service); }

  // "read vornel imap.7", "write vornel imap.7", "remove loom-post imap.7".
  const std::vector<std::string>& calls() const { return calls_; }

 private:
  using Key = std::pair<std::string, std::string>;
  std::map<Key, Secret> entries_;
  std::set<std::string> failing_reads_, failing_writes_, failing_removes_;
  std::vector<std::string> calls_;
};

// Installs a store for the lifetime of the guard (tests).
class ScopedCredentialStore {
 public:
  explicit ScopedCredentialStore(CredentialStore& store) { set_credential_store_for_testing(&store); }
  ~ScopedCredentialStore() { set_credential_store_for_testing(nullptr); }
  ScopedCredentialStore(const ScopedCredentialStore&) = delete;
  ScopedCredentialStore& operator=(const ScopedCredentialStore&) = delete;
};

}  // namespace vb
