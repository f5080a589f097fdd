/*
 * Writes a progress line through out_, which is null when nothing is to be shown: Due limits how
 * often it is rewritten, Show rewrites it, and the destructor ends it with a newline if anything
 * was shown.
 */
#include "render/base/progress_line.h"

#include <unistd.h>

#include "render/base/files.h"

namespace vandrel::render {

// Standard error is used only when it is a terminal; otherwise every later call does nothing.
ProgressLine::ProgressLine(bool enabled) : out_(enabled && isatty(STDERR_FILENO) ? stderr : nullptr) {}

ProgressLine::ProgressLine(FILE* out) : out_(out) {}

ProgressLine::~ProgressLine() {
  if (shown_) std::fputc('\n', out_);
  if (out_ == stderr) ReportProgressLine(false);
}

bool ProgressLine::Due(bool last, Clock::time_point now) {
  if (out_ == nullptr) return false;
  // The first text (shown_ still false) and the last one pass whatever the time.
  if (!last && shown_ && now - last_ < kInterval) return false;
  last_ = now;
  return true;
}

void ProgressLine::Show(const std::string& text) {
  if (out_ == nullptr) return;
  std::fprintf(out_, "\r%s", text.c_str());
  std::fflush(out_);
  shown_ = true;
  // A signal that ends the run then ends this line before it says so.
  if (out_ == stderr) ReportProgressLine(true);
}

}  // namespace vandrel::render
