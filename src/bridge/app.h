// The program's entry: runs one command line to completion on the runtime
// and writes its one output (JSON, help, version, or the error line).
#pragma once

#include <string>
#include <vector>

namespace vb {

// Returns the process exit status: 0, or 1 after the error line.
int run_main(const std::vector<std::string>& args);

}  // namespace vb
