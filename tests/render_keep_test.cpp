// vandrel-render keeps what the user has: the input is never an output,
// however it is named; an existing file is replaced only with -y, and the
// refusal comes before any frame is read; what is written in place stays so.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "render_support.h"

namespace vandrel::testing {
namespace {

// Two frames of a 4:4:4 clip that an identity render returns byte for byte.
std::string SmallClip() {
  return MakeY4m("W16 H8 F25:1 Ip A1:1 C444", {16, 8, 2, 16, 8, 8},
                 [](int plane, int x, int y, int f) { return static_cast<uint16_t>(plane * 40 + x * 7 + y * 3 + f); });
}

// The output kinds, each by its extension; the upper-case one is the same
// kind as its lower-case name.
std::vector<std::string> OutputNames() {
#ifdef VANDREL_FFMPEG
  return {"out.y4m", "out.mkv", "out.mp4", "out.mov", "OUT.MKV"};
#else
  return {"out.y4m"};
#endif
}

// Where the name of the file at stake is given.
enum class Role { kOutput, kPreview, kSavedBlock };

// What is at that name before the run, and whether -y is given.
enum class Situation {
  kNewPath,           // nothing: written
  kExisting,          // an earlier file: refused
  kExistingWithY,     // replaced
  kTheInput,          // the input itself: refused
  kTheInputWithY,     // refused all the same
  kLinkToTheInput,    // a symbolic link to the input: refused
  kHardLinkToInput,   // another name of the input's inode: refused
  kInputSpeltAnother, // "./" and "sub/../" in the path: refused
  kDevice,            // /dev/null: written in place, no -y needed
};

const char* SituationName(Situation situation) {
  switch (situation) {
    case Situation::kNewPath: return "NewPath";
    case Situation::kExisting: return "Existing";
    case Situation::kExistingWithY: return "ExistingWithY";
    case Situation::kTheInput: return "TheInput";
    case Situation::kTheInputWithY: return "TheInputWithY";
    case Situation::kLinkToTheInput: return "LinkToTheInput";
    case Situation::kHardLinkToInput: return "HardLinkToInput";
    case Situation::kInputSpeltAnother: return "InputSpeltAnother";
    case Situation::kDevice: return "Device";
  }
  return "";
}

const char* RoleName(Role role) {
  switch (role) {
    case Role::kOutput: return "Output";
    case Role::kPreview: return "Preview";
    case Role::kSavedBlock: return "SavedBlock";
  }
  return "";
}

struct KeepCase {
  std::string output;  // OUTPUT's file name, which sets its kind
  Role role;
  Situation situation;
};

std::string CaseName(const KeepCase& c) {
  std::string kind = c.output;
  for (char& ch : kind)
    if (ch == '.') ch = '_';
  return kind + "_" + RoleName(c.role) + "_" + SituationName(c.situation);
}
void PrintTo(const KeepCase& c, std::ostream* os) { *os << CaseName(c); }

class KeepTest : public ::testing::TestWithParam<KeepCase> {
 protected:
  ScratchFolder folder;
};

// The input is the clip when the file at stake is the input; otherwise
// standard input, a pipe left open and empty, so that a program that read
// a frame before refusing would wait for ever (and be killed as hung).
TEST_P(KeepTest, ReplacesOnlyWhatItMay) {
  const KeepCase& c = GetParam();
  const std::string clip = SmallClip();
  const std::string old = "an earlier file\n";
  const std::string input = folder / "in.y4m";
  WriteFile(input, clip);
  ASSERT_EQ(mkdir((folder / "sub").c_str(), 0777), 0);

  // The name at stake, in its role; the other outputs get new names.
  std::string at_stake = folder / (c.role == Role::kOutput ? c.output : c.role == Role::kPreview ? "sheet.png" : "keys.block");
  bool refused_as_input = false;
  bool refused_as_existing = false;
  bool yes = false;
  switch (c.situation) {
    case Situation::kNewPath:
      break;
    case Situation::kExisting:
      WriteFile(at_stake, old);
      refused_as_existing = true;
      break;
    case Situation::kExistingWithY:
      WriteFile(at_stake, old);
      yes = true;
      break;
    case Situation::kTheInputWithY:
      yes = true;
      [[fallthrough]];
    case Situation::kTheInput:
      at_stake = input;
      refused_as_input = true;
      break;
    case Situation::kLinkToTheInput:
      ASSERT_EQ(symlink("in.y4m", at_stake.c_str()), 0);
      refused_as_input = true;
      break;
    case Situation::kHardLinkToInput:
      ASSERT_EQ(link(input.c_str(), at_stake.c_str()), 0);
      refused_as_input = true;
      break;
    case Situation::kInputSpeltAnother:
      at_stake = folder.path() + "/./sub/../in.y4m";
      refused_as_input = true;
      break;
    case Situation::kDevice:
      at_stake = "/dev/null";
      break;
  }
  const std::string output = c.role == Role::kOutput ? at_stake : folder / c.output;
  std::vector<std::string> args = {refused_as_existing ? "-" : input, output};
  if (c.role == Role::kPreview) args.insert(args.end(), {"--preview", at_stake});
  if (c.role == Role::kSavedBlock) args.insert(args.end(), {"--save-block", at_stake});
  if (yes) args.push_back("-y");
  const auto before = ListFolder(folder.path());

  RenderProcess render(args);
  const RunResult run = render.Wait();

  EXPECT_EQ(ReadFile(input), clip) << "the input changed";
  if (refused_as_input || refused_as_existing) {
    EXPECT_EQ(run.status, 1);
    const std::string expected =
        refused_as_input ? "cannot write " + at_stake + ": it is the same file as the input, " + input
                         : at_stake + " exists; add -y to replace it";
    EXPECT_EQ(run.err, "vandrel-render: " + expected + "\n");
    EXPECT_EQ(ListFolder(folder.path()), before) << "nothing is written, nothing left behind";
    if (refused_as_existing) {
      EXPECT_EQ(ReadFile(at_stake), old);
    }
    return;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  if (c.situation == Situation::kDevice) return;
  EXPECT_NE(ReadFile(at_stake), old);
  EXPECT_FALSE(ReadFile(at_stake).empty());
  if (c.role == Role::kOutput && c.output == "out.y4m") {
    EXPECT_EQ(ReadFile(at_stake), clip);
  }
}

std::vector<KeepCase> KeepCases() {
  std::vector<KeepCase> cases;
  const Situation all[] = {Situation::kNewPath,         Situation::kExisting,        Situation::kExistingWithY,
                           Situation::kTheInput,        Situation::kTheInputWithY,   Situation::kLinkToTheInput,
                           Situation::kHardLinkToInput, Situation::kInputSpeltAnother, Situation::kDevice};
  // A device takes any kind alike: YUV4MPEG2, for a name with no extension.
  for (const std::string& output : OutputNames())
    for (Situation situation : all)
      if (situation != Situation::kDevice || output == "out.y4m") cases.push_back({output, Role::kOutput, situation});
  // The other outputs follow the same rules, whatever the video's kind.
  for (Role role : {Role::kPreview, Role::kSavedBlock})
    for (Situation situation : all)
      if (situation != Situation::kDevice) cases.push_back({"out.y4m", role, situation});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(KindsAndSituations, KeepTest, ::testing::ValuesIn(KeepCases()),
                         [](const auto& info) { return CaseName(info.param); });

// Stopped by Ctrl-C, the run says where, and that the output is as it was
// (or, written in place, holds the frames before that one), on a line of
// its own.
struct StopCase {
  const char* name;
  const char* output;  // "@/" is the scratch folder
  bool existing;       // an earlier file is there, and -y is given
  const char* said;    // after "stopped at frame 0; OUTPUT"
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopTest, SaysWhereAndWhatWasKept) {
  const StopCase& c = GetParam();
  ScratchFolder folder;
  std::string output = c.output;
  if (output.rfind("@/", 0) == 0) output = folder / output.substr(2);
  const std::string old = "an earlier render\n";
  if (c.existing) WriteFile(output, old);
  std::vector<std::string> args = {"--length", "2", "--preview", folder / "sheet.png", "-", output};
  if (c.existing) args.push_back("-y");
  RenderProcess render(args);
  // The header, then no frame: the run waits for frame 0.
  const std::string clip = SmallClip();
  render.Feed(clip.substr(0, clip.find('\n') + 1));
  bool open = false;
  for (int waited = 0; waited < 6000 && !open; ++waited, usleep(10000))
    for (const std::string& name : ListFolder(folder.path())) open = open || name.rfind("sheet.png.partial-", 0) == 0;
  ASSERT_TRUE(open);
  usleep(200000);  // the video output is opened after the preview
  kill(render.pid(), SIGINT);
  const RunResult run = render.Wait();
  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.err, "vandrel-render: stopped at frame 0; " + output + c.said + "\n");
  if (c.existing) {
    EXPECT_EQ(ReadFile(output), old);
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, StopTest,
                         ::testing::Values(StopCase{"NewPath", "@/out.y4m", false, " was not changed"},
                                           StopCase{"ExistingFile", "@/out.y4m", true, " was not changed"},
                                           StopCase{"Device", "/dev/null", false, " holds the frames before it"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The demo writes its three files into its folder, and may replace them
// when run again there.
TEST(DemoKeepTest, ReplacesItsOwnFiles) {
  // 120 frames of 960x540, twice: past the minute that a run may take when
  // an emulator runs the program (the 32-bit build's qemu-i386).
  if (std::string(VANDREL_EMULATOR).find_first_not_of(';') != std::string::npos)
    GTEST_SKIP() << "the demo takes minutes under " << VANDREL_EMULATOR;
  ScratchFolder folder;
  for (int run = 0; run < 2; ++run) {
    const RunResult result = RunRender({"--demo", folder / "demo", "--quiet"});
    ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.err;
  }
}

}  // namespace
}  // namespace vandrel::testing
