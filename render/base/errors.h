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

// Text the user handed over, inside a message: in single quotes, control
// characters written as \xNN and only the first 64 bytes kept, so that
// the message stays one readable line.
inline std::string Quoted(const std::string& text) {
  constexpr size_t kMost = 64;
  std::string quoted = "'";
  for (size_t i = 0; i < text.size() && i < kMost; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + (text.size() > kMost ? "...'" : "'");
}

inline void Note(const std::string& line) { std::fprintf(stderr, "vandrel-render: %s\n", line.c_str()); }

}  // namespace vandrel::render
