// UnitProgress: how a lower layer (an IMAP fetch, an SMTP upload) tells its
// caller how far a long transfer has come: the units (bytes) done so far and
// the total, 0 when unknown. An empty function means nobody listens. Called
// on whichever thread does the work.
#pragma once

#include <cstdint>
#include <functional>

namespace vb {

using UnitProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace vb
