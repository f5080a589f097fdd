// A key given as the crop's rectangle (--key F:WxH+X+Y) is the key whose
// margins lie outside it, exact in hundredths: parsed, turned into margins
// against the source's size, and rendered to the same frames and keyframe
// block as the margin form.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "render/base/errors.h"
#include "render/keys/keys.h"
#include "render_support.h"

namespace vandrel::testing {
namespace {

using render::KeyRequest;

struct RectangleCase {
  const char* name;
  const char* rectangle;  // --key as a rectangle
  const char* margins;    // the same key with margins, in a 48x32 source
};
void PrintTo(const RectangleCase& c, std::ostream* os) { *os << c.name; }

const RectangleCase kRectangles[] = {
    {"WholePicture", "0:48x32+0+0", "0:0,0,0,0"},
    {"WholePixels", "3:20x10+5+7", "3:7,15,5,23"},
    // 48 - 3.75 - 10.5 = 33.75 and 32 - 1.5 - 20.25 = 10.25, in hundredths.
    {"Hundredths", "0:10.5x20.25+3.75+1.5", "0:1.5,10.25,3.75,33.75"},
    {"OneDecimal", "7:0.5x0.5+47.5+31.5", "7:31.5,0,47.5,0"},
    {"TouchesTheRightAndBottom", "0:40x30+8+2", "0:2,0,8,0"},
};

class RectangleTest : public ::testing::TestWithParam<RectangleCase> {};

TEST_P(RectangleTest, GivesTheMarginsOutsideIt) {
  const RectangleCase& c = GetParam();
  KeyRequest rectangle = render::ParseKey(c.rectangle);
  const KeyRequest margins = render::ParseKey(c.margins);
  ASSERT_TRUE(rectangle.rectangle);
  render::ResolveKey(rectangle, 48, 32);
  EXPECT_EQ(rectangle.frame, margins.frame);
  for (int side = 0; side < 4; ++side)
    EXPECT_EQ(rectangle.margins[side], margins.margins[side]) << render::SideName(render::kSides[side]);
}

INSTANTIATE_TEST_SUITE_P(Keys, RectangleTest, ::testing::ValuesIn(kRectangles),
                         [](const auto& info) { return std::string(info.param.name); });

// Through the program, with a second key of the other form: the same
// frames and the same saved keyframe block.
TEST(RectangleRenderTest, RendersAsItsMargins) {
  ScratchFolder folder;
  const std::string in = folder / "in.y4m";
  WriteFile(in, MakeY4m("W48 H32 F25:1 Ip A1:1 C444", {48, 32, 8, 48, 32, 8}, [](int plane, int x, int y, int f) {
              return static_cast<uint16_t>((plane * 70 + x * 5 + y * 3 + f * 2) % 256);
            }));
  const auto render = [&](const std::string& name, const std::string& first, const std::string& last) {
    const RunResult run = RunRender({in, folder / (name + ".y4m"), "--size", "24x16", "--key", first, "--key", last,
                                     "--save-block", folder / (name + ".block")});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.err;
  };
  // The same notes too: the first crop is stretched to 3:2.
  EXPECT_EQ(render("rectangles", "0:10.5x20.25+3.75+1.5", "7:24x16+12.25+8"),
            render("margins", "0:1.5,10.25,3.75,33.75", "7:8,8,12.25,11.75"));
  EXPECT_EQ(ReadFile(folder / "rectangles.block"), ReadFile(folder / "margins.block"));
  EXPECT_EQ(ReadFile(folder / "rectangles.y4m"), ReadFile(folder / "margins.y4m"));
}

struct BadRectangleCase {
  const char* name;
  const char* key;
  int status;            // 2 for a malformed command line, 1 for a rectangle past the picture
  const char* message;   // part of the one line on standard error
};
void PrintTo(const BadRectangleCase& c, std::ostream* os) { *os << c.name; }

class BadRectangleTest : public ::testing::TestWithParam<BadRectangleCase> {};

TEST_P(BadRectangleTest, ExitsWithOneLine) {
  const BadRectangleCase& c = GetParam();
  ScratchFolder folder;
  WriteFile(folder / "in.y4m", MakeY4m("W48 H32 F25:1 C444", {48, 32, 2, 48, 32, 8},
                                       [](int, int x, int, int) { return static_cast<uint16_t>(x); }));
  const RunResult run = RunRender({folder / "in.y4m", folder / "out.y4m", "--key", c.key});
  EXPECT_EQ(run.status, c.status);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_FALSE(FileExists(folder / "out.y4m"));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, BadRectangleTest,
    ::testing::Values(
        BadRectangleCase{"PastTheRight", "0:40x10+8.01+0", 1, "the rectangle reaches past the 48x32 picture"},
        BadRectangleCase{"PastTheBottom", "0:10x32+0+0.5", 1, "the rectangle reaches past the 48x32 picture"},
        BadRectangleCase{"NoWidth", "0:0x10+0+0", 2, "width and height above 0"},
        BadRectangleCase{"NoTop", "0:10x10+1", 2, "FRAME:WIDTHxHEIGHT+LEFT+TOP"},
        BadRectangleCase{"NegativeOffset", "0:10x10-1+1", 2, "FRAME:WIDTHxHEIGHT+LEFT+TOP"},
        BadRectangleCase{"ThreeDecimals", "0:10.125x10+0+0", 2, "up to two decimals"},
        BadRectangleCase{"MarginsAndRectangle", "0:10x10+0+0,1", 2, "FRAME:WIDTHxHEIGHT+LEFT+TOP"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel::testing
