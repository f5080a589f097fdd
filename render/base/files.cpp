#include "render/base/files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/base/errors.h"
#include "render/base/progress_line.h"

namespace vandrel::render {

namespace {

std::string SystemReason() { return std::strerror(errno); }

// --- temporaries removed on signals -----------------------------------------
//
// A fixed table, so that the handler needs neither locks nor the heap: it
// only reads atomics, copies bytes, unlinks and exits, all async-signal-safe.
// Each slot is guarded by a version that is odd while its path changes; the
// handler copies the path and unlinks the copy only if the version did not
// move meanwhile, so a slot reused by another thread is never half read.

constexpr int kSlots = 32;
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

struct Slot {
  std::atomic<uint32_t> version{0};
  std::atomic<bool> armed{false};
  char path[PATH_MAX];
};
Slot g_slots[kSlots];
static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these");

// Returns the slot, or -1 when the path is too long or the table is full;
// such a temporary is still removed on every other way out.
int Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    uint32_t version = slot.version.load();
    if ((version & 1) != 0 || slot.armed.load()) continue;
    if (!slot.version.compare_exchange_strong(version, version + 1)) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.armed.store(true);
    slot.version.store(version + 2);
    return i;
  }
  return -1;
}

void Unregister(int index) {
  if (index < 0) return;
  Slot& slot = g_slots[index];
  const uint32_t version = slot.version.load();
  slot.version.store(version + 1);
  slot.armed.store(false);
  slot.version.store(version + 2);
}

// The stop report: fixed text set before the work starts, and numbers the
// handler writes out itself (snprintf is not async-signal-safe).
char g_stop_head[PATH_MAX + 64];  // "; OUT was not changed\n", ready to write
std::atomic<bool> g_stop_armed{false};
std::atomic<int32_t> g_stop_frame{0};
std::atomic<bool> g_progress_open{false};
static_assert(std::atomic<int32_t>::is_always_lock_free, "the signal handler reads this");

void WriteAll(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t put = write(STDERR_FILENO, text, length);
    if (put <= 0) return;
    text += put;
    length -= static_cast<size_t>(put);
  }
}

void SayStopped() {
  if (!g_stop_armed.load()) return;
  if (g_progress_open.load()) WriteAll("\n", 1);
  static const char kStart[] = "vandrel-render: stopped at frame ";
  WriteAll(kStart, sizeof(kStart) - 1);
  char digits[12];
  size_t at = sizeof(digits);
  uint32_t frame = static_cast<uint32_t>(g_stop_frame.load());
  do {
    digits[--at] = static_cast<char>('0' + frame % 10);
    frame /= 10;
  } while (frame != 0);
  WriteAll(digits + at, sizeof(digits) - at);
  WriteAll(g_stop_head, std::strlen(g_stop_head));
}

extern "C" void RemoveTemporariesAndExit(int signal) {
  char path[PATH_MAX];
  for (Slot& slot : g_slots) {
    const uint32_t version = slot.version.load();
    if ((version & 1) != 0 || !slot.armed.load()) continue;
    std::memcpy(path, slot.path, sizeof(path));
    path[sizeof(path) - 1] = '\0';
    if (slot.version.load() == version) unlink(path);
  }
  SayStopped();
  _exit(128 + signal);
}

// The handled signals, held back in a thread while a temporary file comes
// into being or leaves, so that it is always either registered or gone.
sigset_t HandledSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kHandledSignals) sigaddset(&set, signal);
  return set;
}

// --- input --------------------------------------------------------------------

// "buffering standard input: 120 MB" on the progress line.
class SpoolProgress {
 public:
  SpoolProgress(const std::string& name, bool enabled) : name_(name), line_(enabled) {}
  void Update(int64_t bytes) {
    if (!line_.Due(false)) return;
    line_.Show("buffering " + name_ + " in $TMPDIR (--length N skips this): " + std::to_string(bytes >> 20) +
               " MB ");
  }

 private:
  std::string name_;
  ProgressLine line_;
};

// Copies a stream that cannot seek into an unlinked temporary file.
FILE* Spool(FILE* source, const std::string& name, bool progress) {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern = std::string(directory && *directory ? directory : "/tmp") +
                        "/vandrel-render-input-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  int fd;
  {
    // Unlinked at once: nothing is left behind however the run ends.
    SignalsBlocked held(HandledSignals());
    fd = mkstemp(path.data());
    if (fd >= 0) unlink(path.data());
  }
  if (fd < 0) throw RenderError("cannot buffer " + name + ": " + SystemReason());
  FILE* spool = fdopen(fd, "w+b");
  if (spool == nullptr) {
    close(fd);
    throw RenderError("cannot buffer " + name + ": " + SystemReason());
  }
  SpoolProgress shown(name, progress);
  std::vector<char> chunk(1 << 20);
  int64_t total = 0;
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), source);
    if (got > 0 && std::fwrite(chunk.data(), 1, got, spool) != got) {
      std::fclose(spool);
      throw RenderError("cannot buffer " + name + ": " + SystemReason());
    }
    total += static_cast<int64_t>(got);
    shown.Update(total);
    if (got < chunk.size()) break;
  }
  if (std::ferror(source)) {
    std::fclose(spool);
    throw RenderError("cannot read " + name + ": " + SystemReason());
  }
  std::fflush(spool);
  std::rewind(spool);
  return spool;
}

// --- output -------------------------------------------------------------------

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path that writing `path` finally reaches: every symbolic link
// followed, relative targets taken from the link's folder. A link to a
// missing file gives that missing path.
std::string FollowLinks(const std::string& path, const std::string& name) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::vector<char> target(PATH_MAX);
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) == target.size())
      throw RenderError("cannot write " + name + ": cannot read the link " + current);
    const std::string next(target.data(), static_cast<size_t>(length));
    current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
  }
  throw RenderError("cannot write " + name + ": too many levels of symbolic links");
}

}  // namespace

InputFile::InputFile(const std::string& path, InputMode mode, bool progress)
    : name_(path == "-" ? "standard input" : path) {
  FILE* source = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (source == nullptr) throw RenderError("cannot open " + path + ": " + SystemReason());
  struct stat info {};
  if (fstat(fileno(source), &info) != 0) {
    if (source != stdin) std::fclose(source);
    throw RenderError("cannot read " + name_ + ": " + SystemReason());
  }
  if (S_ISDIR(info.st_mode)) {
    std::fclose(source);
    throw RenderError(name_ + " is a directory");
  }
  if (mode == InputMode::kStream) {
    file_ = source;
    return;
  }
  if (S_ISREG(info.st_mode)) {
    file_ = source;
  } else {
    try {
      file_ = Spool(source, name_, progress);
    } catch (...) {
      if (source != stdin) std::fclose(source);
      throw;
    }
    if (source != stdin) std::fclose(source);
  }
  if (fstat(fileno(file_), &info) != 0) throw RenderError("cannot read " + name_);
  size_ = info.st_size;
}

InputFile::~InputFile() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  if ((path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info)) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

OutputFile::OutputFile(const std::string& path, const OutputRules& rules)
    : name_(path == "-" ? "standard output" : path) {
  // The same file as the input, however named: refused before anything is
  // opened for writing. A terminal that is both standard input and output
  // is no file that a render would overwrite.
  const auto refuse_the_input = [&](const struct stat& info) {
    if (rules.input && !S_ISCHR(info.st_mode) && *rules.input == FileIdentity{info.st_dev, info.st_ino})
      throw RenderError("cannot write " + name_ + ": it is the same file as the input, " + rules.input_name);
  };
  if (path == "-") {
    struct stat info {};
    if (fstat(STDOUT_FILENO, &info) == 0) refuse_the_input(info);
    file_ = stdout;
    return;
  }
  const std::string cannot = "cannot write " + path + ": ";
  if (path.empty()) throw RenderError("cannot write to an empty path");
  target_ = FollowLinks(path, path);
  struct stat info {};
  const bool exists = stat(target_.c_str(), &info) == 0;
  if (exists) refuse_the_input(info);
  if (exists && S_ISDIR(info.st_mode)) throw RenderError(cannot + "it is a directory; give a file name");
  if (path.back() == '/' || target_.back() == '/')
    throw RenderError(cannot + "a file name cannot end with '/'");
  if (exists && S_ISREG(info.st_mode)) {
    if (!rules.replace) throw RenderError(path + " exists; add -y to replace it");
    // Renaming over a file that the user may not write would replace it
    // all the same; refuse it as writing into it would be refused.
    if (access(target_.c_str(), W_OK) != 0) throw RenderError(cannot + SystemReason());
  }

  if (exists && !S_ISREG(info.st_mode)) {
    // A FIFO blocks here until its reader opens it.
    const int fd = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) throw RenderError(cannot + SystemReason());
    file_ = fdopen(fd, "wb");
    if (file_ == nullptr) {
      close(fd);
      throw RenderError(cannot + SystemReason());
    }
    return;
  }

  // Beside the target, so that the rename stays on one file system.
  const std::string folder = FolderOf(target_);
  struct stat folder_info {};
  if (stat(folder.c_str(), &folder_info) != 0)
    throw RenderError(cannot + "the folder " + folder + " does not exist");
  if (!S_ISDIR(folder_info.st_mode)) throw RenderError(cannot + folder + " is not a folder");
  std::vector<char> pattern(target_.begin(), target_.end());
  const std::string suffix = ".partial-XXXXXX";
  pattern.insert(pattern.end(), suffix.begin(), suffix.end());
  pattern.push_back('\0');
  int fd;
  {
    SignalsBlocked held(HandledSignals());
    fd = mkstemp(pattern.data());
    if (fd >= 0) slot_ = Register(pattern.data());
  }
  if (fd < 0) throw RenderError(cannot + "cannot create a file in " + folder + ": " + SystemReason());
  temporary_ = pattern.data();
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    throw RenderError(cannot + SystemReason());
  }
}

OutputFile::~OutputFile() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  if (temporary_.empty() || committed_) return;
  SignalsBlocked held(HandledSignals());
  unlink(temporary_.c_str());
  Unregister(slot_);
}

void OutputFile::Write(const void* data, size_t bytes) {
  if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes)
    throw RenderError("cannot write " + name_ + ": " + SystemReason());
}

void OutputFile::WriteAt(const void* data, size_t bytes, int64_t offset) {
  iovec piece{const_cast<void*>(data), bytes};
  WriteAt(&piece, 1, offset);
}

void OutputFile::WriteAt(iovec* pieces, size_t count, int64_t offset) {
  for (;;) {
    // Whole pieces written, including empty ones, are passed over.
    while (count > 0 && pieces->iov_len == 0) ++pieces, --count;
    if (count == 0) return;
    const ssize_t written =
        pwritev(descriptor(), pieces, static_cast<int>(std::min<size_t>(count, IOV_MAX)), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;  // not for a regular file with room left
    if (written <= 0) throw RenderError("cannot write " + name_ + ": " + SystemReason());
    offset += written;
    for (size_t left = static_cast<size_t>(written); left > 0;) {
      const size_t taken = std::min(left, pieces->iov_len);
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + taken;
      pieces->iov_len -= taken;
      left -= taken;
      if (pieces->iov_len == 0) ++pieces, --count;
    }
  }
}

void OutputFile::Flush() {
  if (std::fflush(file_) != 0) throw RenderError("cannot write " + name_ + ": " + SystemReason());
}

void OutputFile::Commit() {
  if (std::fflush(file_) != 0) throw RenderError("cannot write " + name_ + ": " + SystemReason());
  if (temporary_.empty()) return;
  FILE* file = file_;
  file_ = nullptr;
  if (std::fclose(file) != 0) throw RenderError("cannot write " + name_ + ": " + SystemReason());
  SignalsBlocked held(HandledSignals());
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0)
    throw RenderError("cannot write " + name_ + ": " + SystemReason());
  committed_ = true;
  Unregister(slot_);
}

void ReportStopsFor(const std::string& name, bool in_place) {
  const std::string tail = "; " + name + (in_place ? " holds the frames before it\n" : " was not changed\n");
  if (tail.size() >= sizeof(g_stop_head)) return;
  std::memcpy(g_stop_head, tail.c_str(), tail.size() + 1);
  g_stop_armed.store(true);
}

void ReportFrame(int32_t frame) { g_stop_frame.store(frame); }

void ReportProgressLine(bool open) { g_progress_open.store(open); }

sigset_t AsynchronousSignals() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  return blocked;
}

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndExit;
  sigemptyset(&action.sa_mask);
  for (int signal : kHandledSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kHandledSignals) {
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

std::string ReadSmallFile(const std::string& path, size_t limit) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw RenderError("cannot open " + path + ": " + SystemReason());
  std::string bytes(limit + 1, '\0');
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw RenderError("cannot read " + path + ": " + SystemReason());
  bytes.resize(got);
  return bytes;
}

void MakeDirectories(const std::string& path) {
  for (size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    const std::string part = path.substr(0, end);
    if (part.empty()) continue;
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw RenderError("cannot create directory " + part + ": " + SystemReason());
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw RenderError(path + " is not a directory");
}

std::string BesideProgram(const std::string& name) {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return "";
  const std::string self(path, static_cast<size_t>(length));
  return self.substr(0, self.rfind('/') + 1) + name;
}

}  // namespace vandrel::render
