#include "actions/context.h"

#include "common/text.h"
#include "common/utf16.h"

namespace vb {

bool call_cancelled(const BridgeContext& context) {
  return context.control != nullptr && context.control->cancelled();
}

void report_progress(const BridgeContext& context, double done, std::optional<double> total,
                     std::string message) {
  if (context.control == nullptr) return;
  context.control->report(ProgressReport{done, total, std::move(message)});
}

UnitProgress progress_callback(const BridgeContext& context, std::string message) {
  const CallControl* control = context.control;
  if (control == nullptr || !control->wants_progress()) return {};
  return [control, message = std::move(message)](std::uint64_t done, std::uint64_t total) {
    std::optional<double> whole;
    if (total > 0) whole = static_cast<double>(total);
    control->report(ProgressReport{static_cast<double>(done), whole, message});
  };
}

std::string display_path(const std::filesystem::path& path) {
  return make_valid_utf8(path_to_utf8(path));
}

}  // namespace vb
