// The two ways a run of vandrel-render ends early. Both are reported as one
// line on standard error; they differ in the exit status. Notes are lines on
// standard error that do not end the run.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace vandrel::render {

// Something the user handed over cannot be used: a file, a clip, a key.
struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The command line itself is malformed.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline void Note(const std::string& line) { std::fprintf(stderr, "vandrel-render: %s\n", line.c_str()); }

}  // namespace vandrel::render
