/*
 * Lets an installed test store take precedence over the platform's; the pointer is not owned, so
 * that store must outlive its use.
 */
#include "store/credential_store.h"

#include <atomic>

namespace vb {
namespace {

std::atomic<CredentialStore*> g_test_store{nullptr};

}  // namespace

void set_credential_store_for_testing(CredentialStore* store) { g_test_store.store(store); }

CredentialStore& active_credential_store() {
  if (CredentialStore* store = g_test_store.load()) return *store;
  return platform_credential_store();
}

}  // namespace vb
