// Fixtures for the vandrel-render tests: a scratch folder, a way to run the
// built program (under the build's emulator, when there is one) to its end
// or in the background, the ffmpeg command, and small YUV4MPEG2 clips
// written and read back byte by byte.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "render/convert/convert.h"

namespace vandrel::testing {

// A frame as a clip read it, its planes line by line without the decoder's
// padding (8-bit samples).
inline std::string PlanesOf(const render::SourceFrame& frame, const render::FrameLayout& layout) {
  std::string bytes;
  for (int p = 0; p < 3; ++p)
    for (int32_t y = 0; y < layout.PlaneHeight(p); ++y)
      bytes.append(static_cast<const char*>(frame.planes[p].data) + y * frame.planes[p].stride,
                   static_cast<size_t>(layout.PlaneWidth(p)));
  return bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command; its standard output, and its exit status.
inline std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0;) out.append(chunk, got);
  const int result = pclose(pipe);
  if (status != nullptr) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return out;
}

// The ffmpeg command with `arguments`, expected to succeed; what it printed.
inline std::string Ffmpeg(const std::string& arguments) {
  int status = 0;
  const std::string out = Shell("ffmpeg -nostdin -v error -y " + arguments + " 2>&1", &status);
  EXPECT_EQ(status, 0) << arguments << "\n" << out;
  return out;
}

inline bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Names in a folder, without "." and "..".
inline std::set<std::string> ListFolder(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-render-test-XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchFolder() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct RunResult {
  int status = -1;  // exit status; -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// vandrel-render started in the background (under the build's emulator,
// when there is one), its standard output and error going to files.
// `environment` holds NAME=VALUE settings added to the test's own.
class RenderProcess {
 public:
  // Standard input from `input` (a path), or from a pipe that Feed() fills
  // when `input` is empty.
  explicit RenderProcess(const std::vector<std::string>& args, const std::string& input = "",
                         const std::vector<std::string>& environment = {}) {
    std::vector<std::string> command;
    std::istringstream emulator(VANDREL_EMULATOR);  // a CMake list: ';'-separated
    for (std::string part; std::getline(emulator, part, ';');)
      if (!part.empty()) command.push_back(part);
    command.push_back(VANDREL_RENDER_PATH);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(part.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings = environment;
    for (char** entry = environ; *entry != nullptr; ++entry) settings.push_back(*entry);
    std::vector<char*> envp;
    for (std::string& setting : settings) envp.push_back(setting.data());
    envp.push_back(nullptr);
    int pipe_ends[2] = {-1, -1};
    if (input.empty() && pipe(pipe_ends) != 0) return;
    // A write to a program that has exited must fail, not stop the test.
    signal(SIGPIPE, SIG_IGN);
    const std::string out_path = io_ / "stdout";
    const std::string err_path = io_ / "stderr";
    child_ = fork();
    if (child_ == 0) {
      const int in = input.empty() ? pipe_ends[0] : open(input.c_str(), O_RDONLY);
      const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      if (input.empty()) close(pipe_ends[1]);
      // The program keeps a signal ignored if it starts ignored, as a
      // background job's SIGINT is: it starts here as from a terminal.
      for (int handled : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(handled, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    if (input.empty()) {
      close(pipe_ends[0]);
      input_ = pipe_ends[1];
    }
  }
  ~RenderProcess() {
    CloseInput();
    if (child_ > 0 && !finished_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }
  RenderProcess(const RenderProcess&) = delete;
  RenderProcess& operator=(const RenderProcess&) = delete;

  pid_t pid() const { return child_; }

  // Fails quietly once the program stopped reading.
  void Feed(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size() && input_ >= 0;) {
      const ssize_t put = write(input_, bytes.data() + at, bytes.size() - at);
      if (put <= 0) return;
      at += static_cast<size_t>(put);
    }
  }
  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Waits for the program to end, standard input left as it is. A program
  // that has not ended after a minute is killed: it hangs.
  RunResult Wait() {
    RunResult result;
    if (child_ <= 0) return result;
    int wait_status = 0;
    for (int waited = 0; waitpid(child_, &wait_status, WNOHANG) == 0; ++waited) {
      if (waited == 6000) {
        kill(child_, SIGKILL);
        waitpid(child_, &wait_status, 0);
        result.err = "the program hung and was killed\n";
        break;
      }
      usleep(10000);
    }
    finished_ = true;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = ReadFile(io_ / "stdout");
    result.err += ReadFile(io_ / "stderr");
    return result;
  }

 private:
  ScratchFolder io_;
  pid_t child_ = -1;
  int input_ = -1;
  bool finished_ = false;
};

// Runs vandrel-render with `args`, standard input from `input` (a path).
inline RunResult RunRender(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
  return RenderProcess(args, input).Wait();
}

// A YUV4MPEG2 stream: `parameters` follow "YUV4MPEG2 " in the header, and
// sample(plane, x, y, frame) gives every stored sample.
struct ClipShape {
  int32_t width, height, frames;
  int32_t chroma_width, chroma_height;
  int32_t bit_depth;
};

inline std::string MakeY4m(const std::string& parameters, const ClipShape& shape,
                           const std::function<uint16_t(int, int, int, int)>& sample) {
  std::string bytes = "YUV4MPEG2 " + parameters + "\n";
  for (int f = 0; f < shape.frames; ++f) {
    bytes += "FRAME\n";
    for (int plane = 0; plane < 3; ++plane) {
      const int w = plane == 0 ? shape.width : shape.chroma_width;
      const int h = plane == 0 ? shape.height : shape.chroma_height;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint16_t v = sample(plane, x, y, f);
          bytes += static_cast<char>(v & 0xff);
          if (shape.bit_depth > 8) bytes += static_cast<char>(v >> 8);
        }
    }
  }
  return bytes;
}

// A stream split into its header line and its frames' sample bytes.
struct Y4mParts {
  std::string header;
  std::vector<std::string> frames;
};

// All that follows a stream's header line: its frames, with their own headers.
inline std::string FramesOf(const std::string& bytes) {
  const size_t at = bytes.find('\n');
  return at == std::string::npos ? std::string() : bytes.substr(at);
}

inline Y4mParts SplitY4m(const std::string& bytes, size_t frame_bytes) {
  Y4mParts parts;
  size_t at = bytes.find('\n');
  if (at == std::string::npos) return parts;
  parts.header = bytes.substr(0, at);
  ++at;
  while (at < bytes.size()) {
    const size_t end = bytes.find('\n', at);
    if (end == std::string::npos || bytes.compare(at, 5, "FRAME") != 0) break;
    parts.frames.push_back(bytes.substr(end + 1, frame_bytes));
    at = end + 1 + frame_bytes;
  }
  return parts;
}

}  // namespace vandrel::testing
