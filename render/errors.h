// The two ways a run of vandrel-render ends early. Both are reported as one
// line on standard error; they differ in the exit status.
#pragma once

#include <stdexcept>

namespace vandrel::render {

// Something the user handed over cannot be used: a file, a clip, a key.
struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line itself is malformed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vandrel::render
