// Files in and out.
//
// Input is made seekable unless the caller reads it as a stream: the clip
// length must be known before the first frame (it sets the plug-in's frame
// limit), so a pipe is first copied to an unlinked temporary file.
//
// Output never replaces what the user did not ask to replace. A regular file
// or a new path is written to a temporary file beside it and renamed into
// place only when complete, so a failed run never leaves a file that looks
// finished; a symbolic link is followed and its final target is treated the
// same way. Standard output ("-"), a FIFO, a device or anything else that is
// not a regular file is written in place and never replaced or removed.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace vandrel::render {

enum class InputMode {
  kSeekable,  // a pipe is copied to a temporary file first
  kStream,    // read once, front to back, whatever it is
};

class InputFile {
 public:
  // path "-" is standard input. `progress`: while a pipe is copied, show how
  // much on standard error (a terminal only). Throws RenderError.
  InputFile(const std::string& path, InputMode mode, bool progress);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  FILE* file() const { return file_; }
  const std::string& name() const { return name_; }  // for messages
  int64_t size() const { return size_; }             // -1 for a stream

 private:
  FILE* file_ = nullptr;
  std::string name_;
  int64_t size_ = -1;
};

// What a file is, whatever path names it: links and other spellings of one
// path give the same identity.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
// The file at `path` ("-": standard input), links followed; none when
// nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// What an output may take the place of.
struct OutputRules {
  // An existing regular file (or a link's existing target) is replaced only
  // when the user said so (-y); otherwise it is refused.
  bool replace = false;
  // The input: an output that is the same file is refused, even with
  // `replace`, for it would be read while it is replaced.
  std::optional<FileIdentity> input;
  std::string input_name;  // for the message
};

// One output, opened before the work starts so that a path that cannot be
// written is reported at once: a folder that does not exist or cannot be
// written, a directory, a name ending in '/', the input itself, an existing
// file that `rules` do not let it replace. Throws RenderError naming the
// path as given.
//
// Writers take file() (a FILE*, e.g. for libpng) or descriptor() (e.g. for a
// muxer's write callback), or call Write(). Only a replaced output is
// seekable for certain; an in-place one may be a pipe.
class OutputFile {
 public:
  explicit OutputFile(const std::string& path, const OutputRules& rules = OutputRules());
  // Removes the temporary file unless Commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  FILE* file() const { return file_; }
  int descriptor() const { return fileno(file_); }
  const std::string& name() const { return name_; }
  // True when written where it is (standard output, a FIFO, a device).
  bool in_place() const { return temporary_.empty(); }

  void Write(const void* data, size_t bytes);
  // Writes at `offset` from the file's start, from any thread and in any
  // order; only for a replaced output (!in_place()), and only after Flush()
  // has put out what Write() left buffered.
  void WriteAt(const void* data, size_t bytes, int64_t offset);
  // The same for `count` pieces of memory that follow one another in the
  // file, in one system call where it takes them all. The pieces are used
  // up: their starts and lengths change as they are written.
  void WriteAt(iovec* pieces, size_t count, int64_t offset);
  void Flush();
  // Flushes, and gives a replaced output its final name.
  void Commit();

 private:
  FILE* file_ = nullptr;
  std::string name_;       // as given, for messages; "standard output" for "-"
  std::string target_;     // the path renamed over: links followed
  std::string temporary_;  // empty when written in place
  int slot_ = -1;          // this temporary's place among those removed on signals
  bool committed_ = false;
};

// On SIGINT, SIGTERM, SIGHUP and SIGPIPE, removes every temporary output
// that is still open and exits with status 128 + the signal. The handler is
// process-wide and does the same whichever thread takes the signal; a signal
// ignored when the program started stays ignored. Call once, early in main.
void RemoveTemporariesOnSignals();

// What the signal handler says on its way out, on a line of its own:
// "stopped at frame N; OUT was not changed" (an output written in place
// instead holds the frames before N). `name` is the output as given.
// Call once the output is open; nothing is said before.
void ReportStopsFor(const std::string& name, bool in_place);
// The frame that the run is at (as numbered in the clip), for that line.
void ReportFrame(int32_t frame);
// Whether a progress line without its end of line is on standard error,
// which the handler then ends first.
void ReportProgressLine(bool open);

// Every signal but the faults, which stay deliverable to the thread that
// causes them. Threads that the program starts block these from birth, so
// that asynchronous signals go to the main thread alone, whose handler may
// then remove the partial outputs.
sigset_t AsynchronousSignals();

// Blocks `signals` in the calling thread while it lives, and then puts the
// thread's mask back as it was. Threads started meanwhile inherit the block.
class SignalsBlocked {
 public:
  explicit SignalsBlocked(const sigset_t& signals) { pthread_sigmask(SIG_BLOCK, &signals, &previous_); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Reads a whole small file (a keyframe block). Throws RenderError.
std::string ReadSmallFile(const std::string& path, size_t limit);

// Creates a directory and its missing parents. Throws RenderError.
void MakeDirectories(const std::string& path);

// The path of `name` in the running program's own folder (symbolic links
// to the program followed); empty when the program's path cannot be read.
std::string BesideProgram(const std::string& name);

}  // namespace vandrel::render
