// CallControl: the link between one running operation and the caller that
// started it. The caller may cancel the call and may listen for progress;
// the operation checks for cancellation at its safe points and reports what
// it has done. Operations reach it through BridgeContext::control with the
// helpers in context.h; the command line sets none. Thread-safety: every
// member may be used from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace vb {

// `done` units of `total` (when known): bytes, messages or folders. `done`
// grows from one report to the next.
struct ProgressReport {
  double done = 0;
  std::optional<double> total;
  std::string message;  // short, may be empty
};

class CallControl {
 public:
  using Reporter = std::function<void(const ProgressReport&)>;

  CallControl() = default;
  // `reporter` receives every report, on whichever thread makes it.
  explicit CallControl(Reporter reporter) : reporter_(std::move(reporter)) {}
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  void cancel() { cancelled_.store(true); }
  bool cancelled() const { return cancelled_.load(); }

  // Whether anyone listens, so work done only for reports can be skipped.
  bool wants_progress() const { return static_cast<bool>(reporter_); }
  void report(const ProgressReport& report) const {
    if (reporter_) reporter_(report);
  }

 private:
  std::atomic<bool> cancelled_{false};
  Reporter reporter_;
};

}  // namespace vb
