// --pix-fmt: the output's chroma format and depth by FFmpeg's name, for
// every kind of output, YUV4MPEG2 included (the builds without FFmpeg too).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "render_support.h"

namespace vandrel::testing {
namespace {

// One depth conversion: the source's bits per sample, the name given to --pix-fmt, the bits per
// sample the output must have, and the colourspace tag its header must carry.
struct DepthCase {
  const char* name;
  int in_depth;
  const char* pix_fmt;
  int out_depth;
  const char* tag;  // the output's colourspace tag
};
// Gives gtest the case's name to print instead of the struct's raw bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class PixFmtDepthTest : public ::testing::TestWithParam<DepthCase> {};

// An identity render at another depth gives each sample rescaled to it,
// within one step: the filter's channels hold 14 bits, so a 16-bit source
// filtered for 14 bits or fewer takes only its first pass, the top 14 bits.
TEST_P(PixFmtDepthTest, RescalesEverySample) {
  const DepthCase& c = GetParam();
  ScratchFolder folder;
  constexpr int kWidth = 24, kHeight = 16;
  std::mt19937 rng(3);
  // Each sample is drawn from the whole range of the input depth, e.g. 0 to 1023 for 10 bits; the
  // fixed seed makes every run draw the same clip.
  std::uniform_int_distribution<int> value(0, (1 << c.in_depth) - 1);
  // An 8-bit input is tagged plain C444; deeper ones carry their depth, e.g. C444p16.
  const std::string in_tag = c.in_depth == 8 ? "C444" : "C444p" + std::to_string(c.in_depth);
  const std::string source = MakeY4m("W24 H16 F25:1 Ip A1:1 " + in_tag, {kWidth, kHeight, 2, kWidth, kHeight, c.in_depth},
                                     [&](int, int, int, int) { return static_cast<uint16_t>(value(rng)); });
  WriteFile(folder / "in.y4m", source);
  const RunResult run = RunRender({folder / "in.y4m", folder / "out.y4m", "--pix-fmt", c.pix_fmt});
  ASSERT_EQ(run.status, 0) << run.err;
  // Samples above 8 bits take two bytes each, so a 16-bit frame is twice the size of an 8-bit one.
  const size_t in_bytes = c.in_depth > 8 ? 2 : 1, out_bytes = c.out_depth > 8 ? 2 : 1;
  // Three full planes, as 4:4:4 has no subsampling: 24 x 16 x 3 = 1152 samples per frame.
  const Y4mParts in = SplitY4m(source, kWidth * kHeight * 3 * in_bytes);
  const Y4mParts out = SplitY4m(ReadFile(folder / "out.y4m"), kWidth * kHeight * 3 * out_bytes);
  // With a space added after the header, searching for the tag between spaces matches only a whole
  // token, so C444 does not match inside C444p10.
  EXPECT_NE((out.header + " ").find(std::string(" ") + c.tag + " "), std::string::npos) << out.header;
  ASSERT_EQ(out.frames.size(), 2u);
  const auto sample = [](const std::string& bytes, size_t i, size_t width) {
    const auto byte = [&](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // Two-byte samples are read low byte first.
    return width == 1 ? byte(i) : byte(2 * i) | byte(2 * i + 1) << 8;
  };
  // The factor is 2 to the power of the depth difference: 16 to 8 bits gives 1/256, so 65535
  // expects about 255.996; 8 to 10 bits gives 4, so 255 expects 1020.
  const double scale = std::ldexp(1.0, c.out_depth - c.in_depth);
  for (size_t f = 0; f < 2; ++f)
    for (size_t i = 0; i < static_cast<size_t>(kWidth * kHeight * 3); ++i) {
      const double expected = sample(in.frames[f], i, in_bytes) * scale;
      // The allowed difference of 1.0 leaves room for the output's rounding or truncation to a
      // whole step.
      ASSERT_LE(std::fabs(sample(out.frames[f], i, out_bytes) - expected), 1.0) << "frame " << f << " sample " << i;
    }
}

// The last argument names each instantiated test after its case, e.g.
// Depths/PixFmtDepthTest.RescalesEverySample/TenToEight.
INSTANTIATE_TEST_SUITE_P(Depths, PixFmtDepthTest,
                         ::testing::Values(DepthCase{"SixteenToEight", 16, "yuv444p", 8, "C444"},
                                           DepthCase{"TenToEight", 10, "yuv444p", 8, "C444"},
                                           DepthCase{"EightToTen", 8, "yuv444p10le", 10, "C444p10"},
                                           DepthCase{"SixteenToTwelve", 16, "yuv444p12le", 12, "C444p12"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A chroma format is asked by name: 4:4:4 in, 4:2:0 out, at the input's depth.
TEST(PixFmtTest, GivesTheAskedChromaFormat) {
  ScratchFolder folder;
  WriteFile(folder / "in.y4m", MakeY4m("W24 H16 F25:1 Ip A1:1 C444", {24, 16, 2, 24, 16, 8},
                                       [](int plane, int x, int y, int) { return static_cast<uint16_t>(plane * 60 + x + y); }));
  const RunResult run = RunRender({folder / "in.y4m", folder / "out.y4m", "--pix-fmt", "yuv420p"});
  ASSERT_EQ(run.status, 0) << run.err;
  // A 4:2:0 frame holds one full 384-sample plane and two quarter planes of 96 each: 576 = 24 x 16
  // x 3 / 2.
  const Y4mParts out = SplitY4m(ReadFile(folder / "out.y4m"), 24 * 16 * 3 / 2);
  EXPECT_NE(out.header.find(" C420"), std::string::npos) << out.header;
  EXPECT_EQ(out.frames.size(), 2u);
}

struct BadPixFmtCase {
  const char* name;
  std::vector<std::string> options;
  const char* message;
};
void PrintTo(const BadPixFmtCase& c, std::ostream* os) { *os << c.name; }

class BadPixFmtTest : public ::testing::TestWithParam<BadPixFmtCase> {};

// A refused option must give exit status 2 and exactly one usage line, and must leave no output
// file behind.
TEST_P(BadPixFmtTest, IsAUsageError) {
  const BadPixFmtCase& c = GetParam();
  ScratchFolder folder;
  WriteFile(folder / "in.y4m", MakeY4m("W24 H16 F25:1 C444", {24, 16, 1, 24, 16, 8},
                                       [](int, int x, int, int) { return static_cast<uint16_t>(x); }));
  std::vector<std::string> args = {folder / "in.y4m", folder / "out.y4m"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunRender(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "vandrel-render: " + std::string(c.message) + " (see --help)\n");
  EXPECT_FALSE(FileExists(folder / "out.y4m"));
}

// The second case asks for 16 bits from an 8-bit input; the expected message caps the request at
// 14 bits.
INSTANTIATE_TEST_SUITE_P(
    Options, BadPixFmtTest,
    ::testing::Values(
        BadPixFmtCase{"WithFullChroma", {"--pix-fmt", "yuv444p", "--444"}, "give either --444 or --pix-fmt, not both"},
        BadPixFmtCase{"SecondPassFromNowhere", {"--pix-fmt", "yuv444p16le"},
                      "--pix-fmt yuv444p16le: the input has 8 bits; give at most 14"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel::testing
