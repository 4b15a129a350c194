// The first steps every reading operation shares: select the account,
// resolve its secrets and build its IMAP settings, handing each step's
// error text on unchanged. Uses the context's Store; one caller at a time.
#pragma once

#include <string>
#include <string_view>

#include "actions/context.h"
#include "imap/settings.h"
#include "store/store.h"

namespace vb {

struct ImapTarget {
  Account account;
  ImapSettings settings;
};

Result<ImapTarget, std::string> imap_target(BridgeContext& context, std::string_view selector);

}  // namespace vb
