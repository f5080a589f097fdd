// Fixtures for the vandrel-render tests: a scratch folder, a way to run the
// built program (under the build's emulator, when there is one), and small
// YUV4MPEG2 clips written and read back byte by byte.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vandrel::testing {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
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

// Runs vandrel-render with `args`, standard input from `input` (a path).
inline RunResult RunRender(const std::vector<std::string>& args, const std::string& input = "/dev/null") {
  ScratchFolder io;
  const std::string out_path = io / "stdout";
  const std::string err_path = io / "stderr";
  std::vector<std::string> command;
  std::istringstream emulator(VANDREL_EMULATOR);  // a CMake list: ';'-separated
  for (std::string part; std::getline(emulator, part, ';');)
    if (!part.empty()) command.push_back(part);
  command.push_back(VANDREL_RENDER_PATH);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  RunResult result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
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
