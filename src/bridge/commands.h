// The command table: reads each command's values from the command line in
// their fixed order and calls its operation once.
#pragma once

#include <optional>
#include <string>

#include "bridge/cli.h"
#include "actions/context.h"
#include "imap/operations.h"

namespace vb {

// The JSON result of the command (nothing for `mcp`, which has served its
// session), or the error message.
Task<Result<std::optional<Json>, std::string>> run_command(BridgeContext& context,
                                                           const CommandLine& command_line);

}  // namespace vb
