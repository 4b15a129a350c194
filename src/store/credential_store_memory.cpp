/*
 * Keeps secrets in a map and imitates the outcomes of a real store: success, not found and
 * failure. The interface calls first log themselves, then check whether their service is set to
 * fail, and only then touch the map. The put, has and get helpers skip both the log and the
 * simulated failures, so a test can prepare and inspect entries unnoticed.
 */
#include "store/credential_store_memory.h"

namespace vb {

CredentialRead MemoryCredentialStore::read(const std::string& service, const std::string& user) {
  // Logged before the failure check, so failed attempts show up in calls() too.
  calls_.push_back("read " + service + " " + user);
  if (failing_reads_.contains(service)) return CredentialFailure{"simulated read failure"};
  auto it = entries_.find({service, user});
  if (it == entries_.end()) return CredentialNotFound{};
  return it->second;
}

CredentialWrite MemoryCredentialStore::write(const std::string& service, const std::string& user,
                                             const Secret& secret) {
  calls_.push_back("write " + service + " " + user);
  // A failed write leaves an earlier entry as it was.
  if (failing_writes_.contains(service)) return CredentialFailure{"simulated write failure"};
  entries_.insert_or_assign({service, user}, secret);
  return std::monostate{};
}

CredentialDelete MemoryCredentialStore::remove(const std::string& service,
                                               const std::string& user) {
  calls_.push_back("remove " + service + " " + user);
  if (failing_removes_.contains(service)) return CredentialFailure{"simulated delete failure"};
  // erase returns the number of entries removed, 0 or 1 here, which tells a deletion from a
  // missing entry.
  return entries_.erase({service, user}) ? CredentialDelete{std::monostate{}}
                                         : CredentialDelete{CredentialNotFound{}};
}

void MemoryCredentialStore::put(const std::string& service, const std::string& user,
                                std::string secret) {
  entries_.insert_or_assign({service, user}, Secret(std::move(secret)));
}

bool MemoryCredentialStore::has(const std::string& service, const std::string& user) const {
  return entries_.contains({service, user});
}

std::string MemoryCredentialStore::get(const std::string& service, const std::string& user) const {
  auto it = entries_.find({service, user});
  // A missing entry and a stored empty secret both give ""; has() tells them apart.
  return it == entries_.end() ? std::string() : std::string(it->second.reveal());
}

}  // namespace vb
