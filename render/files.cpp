/*
 * Opens the program's input and output files and small helper files, and turns each failure into a
 * RenderError carrying the system's reason. InputFile uses a regular file as it is. Any other
 * stream, such as a pipe or standard input, is copied into an unlinked temporary file, so the
 * result can seek and report its size. OutputFile writes into a temporary file beside the target,
 * and only Commit() renames it into place; a destructor without a commit removes the temporary, so
 * a failed run leaves the target untouched. Standard output, named "-", is used directly and never
 * closed or renamed.
 */
#include "render/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/errors.h"

namespace vandrel::render {

namespace {

std::string SystemReason() { return std::strerror(errno); }

// Copies a stream that cannot seek into an unlinked temporary file.
FILE* Spool(FILE* source, const std::string& name) {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern = std::string(directory && *directory ? directory : "/tmp") +
                        "/vandrel-render-input-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  const int fd = mkstemp(path.data());
  if (fd < 0) throw RenderError("cannot buffer " + name + ": " + SystemReason());
  // Unlinked at once, so the copy disappears when the stream closes, however the run ends, while
  // the open descriptor keeps it readable.
  unlink(path.data());
  FILE* spool = fdopen(fd, "w+b");
  if (spool == nullptr) {
    close(fd);
    throw RenderError("cannot buffer " + name + ": " + SystemReason());
  }
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const size_t got = std::fread(chunk.data(), 1, chunk.size(), source);
    if (got > 0 && std::fwrite(chunk.data(), 1, got, spool) != got) {
      std::fclose(spool);
      throw RenderError("cannot buffer " + name + ": " + SystemReason());
    }
    // A short read means end of file or an error, and ferror below tells them apart; for example,
    // a 2.5 MiB pipe gives two full 1 MiB chunks and then a 0.5 MiB one that ends the loop.
    if (got < chunk.size()) break;
  }
  if (std::ferror(source)) {
    std::fclose(spool);
    throw RenderError("cannot read " + name + ": " + SystemReason());
  }
  // Flushed and rewound so that readers start at byte 0 and the constructor's fstat sees the full
  // size.
  std::fflush(spool);
  std::rewind(spool);
  return spool;
}

}  // namespace

InputFile::InputFile(const std::string& path) : name_(path == "-" ? "standard input" : path) {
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
  // Regular files can seek already; pipes, terminals and other streams are spooled.
  if (S_ISREG(info.st_mode)) {
    file_ = source;
  } else {
    try {
      file_ = Spool(source, name_);
    } catch (...) {
      if (source != stdin) std::fclose(source);
      throw;
    }
    // Once copied, the original stream is no longer needed; standard input is left open.
    if (source != stdin) std::fclose(source);
  }
  if (fstat(fileno(file_), &info) != 0) throw RenderError("cannot read " + name_);
  size_ = info.st_size;
}

InputFile::~InputFile() {
  if (file_ != nullptr && file_ != stdin) std::fclose(file_);
}

OutputFile::OutputFile(const std::string& path) : name_(path == "-" ? "standard output" : path) {
  if (path == "-") {
    file_ = stdout;
    return;
  }
  // Beside the target, so that the rename stays on one file system.
  std::vector<char> pattern(path.begin(), path.end());
  const std::string suffix = ".partial-XXXXXX";
  pattern.insert(pattern.end(), suffix.begin(), suffix.end());
  pattern.push_back('\0');
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw RenderError("cannot write " + path + ": " + SystemReason());
  temporary_ = pattern.data();
  // mkstemp makes the file private; the result gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    close(fd);
    unlink(temporary_.c_str());
    throw RenderError("cannot write " + path + ": " + SystemReason());
  }
}

OutputFile::~OutputFile() {
  if (temporary_.empty()) return;
  if (file_ != nullptr) std::fclose(file_);
  if (!committed_) unlink(temporary_.c_str());
}

void OutputFile::Write(const void* data, size_t bytes) {
  if (bytes > 0 && std::fwrite(data, 1, bytes, file_) != bytes)
    throw RenderError("cannot write " + name_ + ": " + SystemReason());
}

void OutputFile::Commit() {
  if (std::fflush(file_) != 0) throw RenderError("cannot write " + name_ + ": " + SystemReason());
  if (temporary_.empty()) return;
  FILE* file = file_;
  // file_ is cleared before fclose, so the destructor does not close it again if fclose or rename
  // throws; committed_ then stays false and the temporary is removed.
  file_ = nullptr;
  if (std::fclose(file) != 0) throw RenderError("cannot write " + name_ + ": " + SystemReason());
  if (std::rename(temporary_.c_str(), name_.c_str()) != 0)
    throw RenderError("cannot write " + name_ + ": " + SystemReason());
  committed_ = true;
}

std::string ReadSmallFile(const std::string& path, size_t limit) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw RenderError("cannot open " + path + ": " + SystemReason());
  // One byte past the limit, so a caller can tell a file of exactly `limit` bytes from a longer
  // one by the returned size.
  std::string bytes(limit + 1, '\0');
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) throw RenderError("cannot read " + path + ": " + SystemReason());
  bytes.resize(got);
  return bytes;
}

void MakeDirectories(const std::string& path) {
  // Each '/' found ends a prefix to create: "a/b/c" gives "a", then "a/b", then "a/b/c" once find
  // returns npos. The search starts past index 0, so a leading '/' is never taken as a prefix.
  for (size_t end = 0; end != std::string::npos;) {
    end = path.find('/', end + 1);
    const std::string part = path.substr(0, end);
    if (part.empty()) continue;
    // An existing prefix is accepted here; the stat below still rejects a path whose final part
    // exists but is not a directory.
    if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
      throw RenderError("cannot create directory " + part + ": " + SystemReason());
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw RenderError(path + " is not a directory");
}

}  // namespace vandrel::render
