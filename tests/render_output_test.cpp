// vandrel-render end to end: what each kind of output holds after a run that
// succeeds, fails or is stopped by a signal; the checks made before the
// work; the notes on standard error; a stream read without buffering.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <thread>
#include <vector>

#include "render/base/progress_line.h"
#include "render_support.h"

namespace vandrel::testing {
namespace {

constexpr int kWidth = 48;
constexpr int kHeight = 32;
constexpr size_t kFrameBytes = kWidth * kHeight * 3;

// A 4:4:4 clip whose header the program writes back unchanged, so that an
// identity render returns it byte for byte.
std::string Clip(int frames, const std::string& interlace = "p") {
  return MakeY4m("W48 H32 F25:1 I" + interlace + " A1:1 C444", {kWidth, kHeight, frames, kWidth, kHeight, 8},
                 [](int plane, int x, int y, int f) { return static_cast<uint16_t>((plane * 50 + x * 3 + y + f) % 256); });
}

// The clip's header and first `frames` frames.
std::string ClipStart(const std::string& clip, int frames) {
  return clip.substr(0, clip.find('\n') + 1 + frames * (6 + kFrameBytes));
}

// The type bits of what `path` itself is (a link is not followed); 0 when
// nothing is there.
mode_t KindAt(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
}

// Waits until a name starting with `prefix` appears in `folder`: the
// program has opened its outputs.
bool AppearsIn(const std::string& folder, const std::string& prefix) {
  for (int waited = 0; waited < 6000; ++waited) {
    for (const std::string& name : ListFolder(folder))
      if (name.rfind(prefix, 0) == 0) return true;
    usleep(10000);
  }
  return false;
}

// `text` with every "@/" standing for the folder.
std::string InFolder(const ScratchFolder& folder, std::string text) {
  for (size_t at = text.find("@/"); at != std::string::npos; at = text.find("@/", at + folder.path().size()))
    text.replace(at, 1, folder.path());
  return text;
}

::testing::AssertionResult Holds(const std::string& bytes, const std::string& expected) {
  if (bytes == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "holds " << bytes.size() << " bytes, not the expected "
                                       << expected.size();
}

// `part` is a beginning of `whole`, shorter than it.
::testing::AssertionResult BeginsUnfinished(const std::string& whole, const std::string& part) {
  if (part.size() < whole.size() && whole.compare(0, part.size(), part) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << part.size() << " bytes that are not an unfinished beginning of "
                                       << whole.size();
}

// --- output kinds against outcomes ---------------------------------------------

enum class Kind { kNewPath, kRegularFile, kSymbolicLink, kFifo, kCharacterDevice, kStandardOutput };
enum class Outcome { kSuccess, kFailure, kSignal };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kNewPath: return "NewPath";
    case Kind::kRegularFile: return "RegularFile";
    case Kind::kSymbolicLink: return "SymbolicLink";
    case Kind::kFifo: return "Fifo";
    case Kind::kCharacterDevice: return "CharacterDevice";
    case Kind::kStandardOutput: return "StandardOutput";
  }
  return "";
}
const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess: return "Success";
    case Outcome::kFailure: return "Failure";
    case Outcome::kSignal: return "Signal";
  }
  return "";
}

// Reads a FIFO to its end on a thread of its own, as a player would.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) : path_(path) {
    thread_ = std::thread([this] {
      const int fd = open(path_.c_str(), O_RDONLY);
      if (fd < 0) return;
      char chunk[4096];
      for (ssize_t got; (got = read(fd, chunk, sizeof(chunk))) > 0;) bytes_.append(chunk, static_cast<size_t>(got));
      close(fd);
    });
  }
  // The bytes read. A reader still waiting for a writer gets one that
  // writes nothing.
  std::string Finish() {
    const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
    thread_.join();
    return bytes_;
  }

 private:
  std::string path_;
  std::string bytes_;
  std::thread thread_;
};

class OutputKindTest : public ::testing::TestWithParam<std::tuple<Kind, Outcome>> {
 protected:
  ScratchFolder folder;
};

TEST_P(OutputKindTest, LeavesOnlyWhatTheRunFinished) {
  const auto [kind, outcome] = GetParam();
  const std::string path = folder / "out";
  const std::string target = folder / "targets/out.y4m";
  const std::string old = "an earlier render\n";
  switch (kind) {
    case Kind::kNewPath:
    case Kind::kStandardOutput:
      break;
    case Kind::kRegularFile:
      WriteFile(path, old);
      break;
    case Kind::kSymbolicLink:
      // Relative: it is followed from the link's folder.
      ASSERT_EQ(mkdir((folder / "targets").c_str(), 0777), 0);
      WriteFile(target, old);
      ASSERT_EQ(symlink("targets/out.y4m", path.c_str()), 0);
      break;
    case Kind::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      break;
    case Kind::kCharacterDevice:
      // The null device's numbers, as a node of our own.
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "cannot make a device node here";
      break;
  }
  const mode_t kind_before = KindAt(path);
  std::unique_ptr<FifoReader> reader;
  if (kind == Kind::kFifo) reader = std::make_unique<FifoReader>(path);

  const std::string clip = Clip(3);
  // -y: a file that is there is to be replaced.
  std::vector<std::string> args = {"--length", "3", "--preview", folder / "sheet.png", "-",
                                   kind == Kind::kStandardOutput ? "-" : path, "-y"};
  if (outcome == Outcome::kFailure) args.insert(args.end(), {"--plugin", folder / "none.so"});
  RenderProcess render(args);
  if (outcome == Outcome::kSignal) {
    // Stopped while it waits for the second frame.
    render.Feed(ClipStart(clip, 1));
    ASSERT_TRUE(AppearsIn(folder.path(), "sheet.png.partial-"));
    kill(render.pid(), SIGTERM);
  } else {
    render.Feed(clip);
    render.CloseInput();
  }
  const RunResult run = render.Wait();
  const std::string from_fifo = reader ? reader->Finish() : "";

  const int expected_status[] = {0, 1, 128 + SIGTERM};
  EXPECT_EQ(run.status, expected_status[static_cast<int>(outcome)]) << run.err;
  const bool success = outcome == Outcome::kSuccess;
  if (outcome == Outcome::kFailure) {
    EXPECT_NE(run.err.find("cannot read plug-in library"), std::string::npos) << run.err;
  }

  // Nothing else is left beside the outputs: no temporary, no preview
  // unless the run finished.
  std::set<std::string> names;
  if (kind != Kind::kStandardOutput && (kind != Kind::kNewPath || success)) names.insert("out");
  if (kind == Kind::kSymbolicLink) names.insert("targets");
  if (success) names.insert("sheet.png");
  EXPECT_EQ(ListFolder(folder.path()), names);
  if (kind == Kind::kSymbolicLink) {
    EXPECT_EQ(ListFolder(folder / "targets"), std::set<std::string>{"out.y4m"});
  }

  // Whatever was there stays what it was. A replaced output holds the
  // render only when the run finished, and its old content otherwise; what
  // is written in place holds what was written before the run stopped.
  if (kind != Kind::kNewPath && kind != Kind::kStandardOutput) {
    EXPECT_EQ(KindAt(path), kind_before);
  }
  const std::string old_content = kind == Kind::kRegularFile || kind == Kind::kSymbolicLink ? old : "";
  switch (kind) {
    case Kind::kNewPath:
    case Kind::kRegularFile:
      EXPECT_TRUE(Holds(ReadFile(path), success ? clip : old_content));
      break;
    case Kind::kSymbolicLink:
      EXPECT_EQ(KindAt(target), S_IFREG);
      EXPECT_TRUE(Holds(ReadFile(target), success ? clip : old_content));
      break;
    case Kind::kFifo:
      EXPECT_TRUE(success ? Holds(from_fifo, clip) : BeginsUnfinished(clip, from_fifo));
      break;
    case Kind::kCharacterDevice:
      break;
    case Kind::kStandardOutput:
      EXPECT_TRUE(success ? Holds(run.out, clip) : BeginsUnfinished(clip, run.out));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndOutcomes, OutputKindTest,
    ::testing::Combine(::testing::Values(Kind::kNewPath, Kind::kRegularFile, Kind::kSymbolicLink, Kind::kFifo,
                                         Kind::kCharacterDevice, Kind::kStandardOutput),
                       ::testing::Values(Outcome::kSuccess, Outcome::kFailure, Outcome::kSignal)),
    [](const auto& info) {
      return std::string(KindName(std::get<0>(info.param))) + OutcomeName(std::get<1>(info.param));
    });

// Every handled signal ends the run alike, SIGPIPE included (a reader of
// standard output that went away).
class SignalTest : public ::testing::TestWithParam<int> {
 protected:
  ScratchFolder folder;
};

TEST_P(SignalTest, RemovesTheTemporariesAndExitsWith128PlusTheSignal) {
  const std::string buffers = folder / "tmp";
  ASSERT_EQ(mkdir(buffers.c_str(), 0777), 0);
  RenderProcess render({"--preview", folder / "sheet.png", "--save-block", folder / "keys.block", "-",
                        folder / "out.y4m"},
                       "", {"TMPDIR=" + buffers});
  // Without --length the program buffers standard input until it ends.
  render.Feed(ClipStart(Clip(3), 1));
  ASSERT_TRUE(AppearsIn(folder.path(), "out.y4m.partial-"));
  kill(render.pid(), GetParam());
  const RunResult run = render.Wait();
  EXPECT_EQ(run.status, 128 + GetParam()) << run.err;
  EXPECT_EQ(ListFolder(folder.path()), std::set<std::string>{"tmp"});
  EXPECT_EQ(ListFolder(buffers), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::Values(SIGINT, SIGHUP, SIGPIPE),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// --- checks before the work ----------------------------------------------------

struct EarlyCase {
  const char* name;
  std::vector<std::string> paths;  // OUTPUT, then options; "@/" is the scratch folder
  const char* message;             // "@/" likewise
  bool needs_permissions = false;  // root writes anywhere
};
void PrintTo(const EarlyCase& c, std::ostream* os) { *os << c.name; }

class EarlyCheckTest : public ::testing::TestWithParam<EarlyCase> {
 protected:
  ScratchFolder folder;
};

// Standard input stays open and empty: a program that read it before
// checking its outputs would wait for ever (and be killed as hung).
TEST_P(EarlyCheckTest, RefusesAnOutputBeforeReadingTheInput) {
  const EarlyCase& c = GetParam();
  if (c.needs_permissions && geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  ASSERT_EQ(mkdir((folder / "folder").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((folder / "locked").c_str(), 0555), 0);
  WriteFile(folder / "file", "a file\n");
  ASSERT_EQ(symlink("missing/out.y4m", (folder / "link").c_str()), 0);
  const std::set<std::string> before = ListFolder(folder.path());
  std::vector<std::string> args = {"-"};
  for (const std::string& path : c.paths) args.push_back(InFolder(folder, path));
  RenderProcess render(args);
  const RunResult run = render.Wait();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vandrel-render: " + InFolder(folder, c.message) + "\n");
  EXPECT_EQ(ListFolder(folder.path()), before);
  EXPECT_EQ(ListFolder(folder / "folder"), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, EarlyCheckTest,
    ::testing::Values(
        EarlyCase{"OutputIsADirectory", {"@/folder"}, "cannot write @/folder: it is a directory; give a file name"},
        EarlyCase{"DirectoryWithSlash", {"@/folder/"}, "cannot write @/folder/: it is a directory; give a file name"},
        EarlyCase{"NewNameWithSlash", {"@/new/"}, "cannot write @/new/: a file name cannot end with '/'"},
        EarlyCase{"FileWithSlash", {"@/file/"}, "cannot write @/file/: a file name cannot end with '/'"},
        EarlyCase{"MissingFolder", {"@/missing/out.y4m"},
                  "cannot write @/missing/out.y4m: the folder @/missing does not exist"},
        EarlyCase{"FolderIsAFile", {"@/file/out.y4m"}, "cannot write @/file/out.y4m: @/file is not a folder"},
        EarlyCase{"LinkIntoAMissingFolder", {"@/link"}, "cannot write @/link: the folder @/missing does not exist"},
        EarlyCase{"PreviewInAMissingFolder", {"@/out.y4m", "--preview", "@/missing/sheet.png"},
                  "cannot write @/missing/sheet.png: the folder @/missing does not exist"},
        EarlyCase{"SavedBlockIsADirectory", {"@/out.y4m", "--save-block", "@/folder"},
                  "cannot write @/folder: it is a directory; give a file name"},
        EarlyCase{"UnwritableFolder", {"@/locked/out.y4m"},
                  "cannot write @/locked/out.y4m: cannot create a file in @/locked: Permission denied", true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- notes -----------------------------------------------------------------------

// The note on a crop whose aspect is not the 48x32 output's.
std::string Stretched(int frame, const char* aspect, const char* size) {
  return "frame " + std::to_string(frame) + ": the crop's aspect is " + aspect + " (" + size +
         "), the output's 1.500 (48x32); the picture is stretched to fit";
}

struct NoteCase {
  const char* name;
  int frames;
  const char* interlace;
  std::vector<std::string> keys;
  std::vector<std::string> lines;  // standard error, without the program's name
};
void PrintTo(const NoteCase& c, std::ostream* os) { *os << c.name; }

class NoteTest : public ::testing::TestWithParam<NoteCase> {
 protected:
  ScratchFolder folder;
};

TEST_P(NoteTest, NamesWhatTheRenderDoesNotDo) {
  const NoteCase& c = GetParam();
  WriteFile(folder / "in.y4m", Clip(c.frames, c.interlace));
  std::vector<std::string> args = {folder / "in.y4m", folder / "out.y4m"};
  for (const std::string& key : c.keys) args.insert(args.end(), {"--key", key});
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (const std::string& line : c.lines)
    expected += "vandrel-render: " + InFolder(folder, line) + "\n";
  EXPECT_EQ(run.err, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, NoteTest,
    ::testing::Values(
        NoteCase{"KeysCoverTheClip", 12, "p", {"0:0,0,0,0", "11:2,2,2,2"}, {Stretched(3, "1.518", "46.91x30.91")}},
        NoteCase{"OneKeyCoversTheClip", 12, "p", {"4:2,2,2,2"}, {Stretched(0, "1.571", "44x28")}},
        NoteCase{"NoKeys", 12, "p", {}, {}},
        NoteCase{"FramesAfterTheLastKey", 12, "p", {"0:0,0,0,0", "8:2,2,2,2"},
                 {"frames 9\u201311 follow the last key (8) and are not cropped", Stretched(2, "1.516", "47x31")}},
        NoteCase{"FramesBeforeTheFirstKey", 12, "p", {"3:0,0,0,0", "11:2,2,2,2"},
                 {"frames 0\u20132 come before the first key (3) and are not cropped", Stretched(5, "1.516", "47x31")}},
        NoteCase{"OneFrameOnEachSide", 12, "p", {"1:0,0,0,0", "5:1,1,1,1", "10:2,2,2,2"},
                 {"frame 0 comes before the first key (1) and is not cropped",
                  "frame 11 follows the last key (10) and is not cropped", Stretched(3, "1.516", "47x31")}},
        NoteCase{"KeyPastTheEndIsMovedToIt", 12, "p", {"2:0,0,0,0", "50:2,2,2,2"},
                 {"key 50:2,2,2,2: asked frame 50, stored frame 11",
                  "frames 0\u20131 come before the first key (2) and are not cropped", Stretched(5, "1.522", "46.67x30.67")}},
        NoteCase{"Interlaced", 4, "t", {},
                 {"@/in.y4m is interlaced (It); it is filtered as whole frames, both fields together"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The plug-in keeps a restored block's keyframes as they are, so a block
// made on a longer clip may reach past this one's end.
TEST(BlockNoteTest, NamesKeysPastTheClipsEnd) {
  ScratchFolder folder;
  WriteFile(folder / "long.y4m", Clip(12));
  WriteFile(folder / "short.y4m", Clip(6));
  const std::string block = folder / "keys.block";
  ASSERT_EQ(RunRender({folder / "long.y4m", folder / "long-out.y4m", "--key", "3:0,0,0,0", "--key", "5:1,1,1,1",
                       "--key", "10:2,2,2,2", "--save-block", block})
                .status,
            0);
  const RunResult run = RunRender({folder / "short.y4m", folder / "out.y4m", "--block", block});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "vandrel-render: frames 0\u20132 come before the first key (3) and are not cropped\n"
                     "vandrel-render: " + block + ": keyframe at frame 10 lies past the clip's last frame (5)\n"
                     "vandrel-render: " + Stretched(4, "1.516", "47x31") + "\n");
}

// --- a stream of known length ------------------------------------------------

struct LengthCase {
  const char* name;
  int frames;                  // in the stream
  std::vector<std::string> length;  // the --length option, if any
  int status;
  int frames_out;
  const char* message;         // the one line on standard error, if any
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class LengthTest : public ::testing::TestWithParam<LengthCase> {
 protected:
  ScratchFolder folder;
};

// $TMPDIR names a folder that does not exist: only a run that buffers its
// input needs it.
TEST_P(LengthTest, ReadsTheStreamWithoutBuffering) {
  const LengthCase& c = GetParam();
  std::vector<std::string> args = c.length;
  args.insert(args.end(), {"-", "-"});
  RenderProcess render(args, "", {"TMPDIR=" + folder / "missing"});
  const std::string clip = Clip(c.frames);
  render.Feed(clip);
  render.CloseInput();
  const RunResult run = render.Wait();
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, c.message[0] ? "vandrel-render: " + std::string(c.message) + "\n" : "");
  if (c.status == 0) {
    EXPECT_EQ(run.out, ClipStart(clip, c.frames_out));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LengthTest,
    ::testing::Values(
        LengthCase{"LengthAsGiven", 3, {"--length", "3"}, 0, 3, ""},
        LengthCase{"LongerThanGiven", 4, {"--length", "2"}, 0, 2,
                   "standard input holds more than the 2 frames that --length gave; the rest is not rendered"},
        LengthCase{"ShorterThanGiven", 2, {"--length", "3"}, 1, 0, "standard input ends after 2 frames; --length gave 3"},
        LengthCase{"NoLength", 3, {}, 1, 0, "cannot buffer standard input: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The progress line: the first text at once, then one per interval, the last
// always; each rewrites the line in place, and the line ends once shown.
TEST(ProgressLine, ShowsATextPerIntervalAndTheLast) {
  using render::ProgressLine;
  using std::chrono::milliseconds;
  struct Step {
    int at_ms;
    bool last;
    const char* text;
  };
  const Step steps[] = {{0, false, "a"}, {50, false, "b"}, {199, false, "c"}, {200, false, "d"},
                        {250, true, "e"}, {260, false, "f"}};
  FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    ProgressLine line(out);
    const ProgressLine::Clock::time_point start{};
    for (const Step& step : steps)
      if (line.Due(step.last, start + milliseconds(step.at_ms))) line.Show(step.text);
  }
  std::rewind(out);
  char shown[64] = {};
  EXPECT_EQ(std::string(shown, std::fread(shown, 1, sizeof shown, out)), "\ra\rd\re\n");
  std::fclose(out);

  FILE* quiet = std::tmpfile();
  ASSERT_NE(quiet, nullptr);
  { ProgressLine never(quiet); }  // nothing shown: no newline either
  EXPECT_EQ(std::ftell(quiet), 0);
  std::fclose(quiet);
}

}  // namespace
}  // namespace vandrel::testing
