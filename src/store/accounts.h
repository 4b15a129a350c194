// Account selection: turns a selector (id, address, or unique local part)
// into one Account, reloading the rows on every call.
#pragma once

#include <string>
#include <string_view>

#include "store/store.h"

namespace vb {

Result<Account, std::string> select_account(Store& store, std::string_view selector);

}  // namespace vb
