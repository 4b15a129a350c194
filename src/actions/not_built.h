// The answer of an operation that this build does not provide yet.
#pragma once

#include <string>

namespace vb {

inline std::string not_built(const std::string& operation) {
  return operation + " is not available in this build";
}

}  // namespace vb
