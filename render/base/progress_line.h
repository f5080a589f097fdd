// A line of progress on standard error: rewritten in place ("\r" and the
// text) a few times a second, and ended with a newline once the work is done.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace vandrel::render {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::milliseconds(200);

  // Shown when `enabled` and standard error is a terminal.
  explicit ProgressLine(bool enabled);
  // Always shown, into `out`.
  explicit ProgressLine(FILE* out);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether a text is to be shown at `now`: the first, then one per
  // kInterval, and the `last` one always. A true answer counts as shown.
  bool Due(bool last, Clock::time_point now = Clock::now());
  void Show(const std::string& text);

 private:
  FILE* out_;  // null when nothing is shown
  bool shown_ = false;
  Clock::time_point last_{};
};

}  // namespace vandrel::render
