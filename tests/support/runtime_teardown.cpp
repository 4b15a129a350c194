// Stops the shared runtime's worker threads when the test program ends, so
// per-thread state of the libraries they ran (OpenSSL's error queues) is
// released as in the real program, which stops them before it exits.
#include <gtest/gtest.h>

#include "common/runtime.h"

namespace {

class RuntimeTeardown : public ::testing::Environment {
 public:
  void TearDown() override { vb::stop_runtime(); }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new RuntimeTeardown);

}  // namespace
