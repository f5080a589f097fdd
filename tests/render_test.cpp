// vandrel-render end to end: the built program on small clips made here.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include "common/host_records.h"
#include "render/formats/image_io.h"
#include "render_support.h"

namespace vandrel::testing {
namespace {

// Every clip made by Y4m444 and StaticY4m is this size, but their header strings spell out "W48
// H32" separately. Changing these constants alone would make the header disagree with the number
// of samples written.
constexpr int kWidth = 48;
constexpr int kHeight = 32;

// Chroma planes here are as large as luma, as 4:4:4 needs. A depth above 8 makes MakeY4m store two
// bytes per sample, low byte first.
ClipShape Shape444(int frames, int depth = 8) { return {kWidth, kHeight, frames, kWidth, kHeight, depth}; }

// Samples come from an mt19937 seeded with `seed`, so the same seed always gives the same bytes.
// MakeY4m calls the lambda plane by plane, row by row, and the draw order fixes which sample gets
// which value. The range is 0 to 2^depth − 1, for example 0..1023 at depth 10. The tag names the
// depth in the header, so callers pass one that agrees with `depth`.
std::string Y4m444(int frames, uint32_t seed, int depth = 8, const std::string& tag = "C444") {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(0, (1 << depth) - 1);
  return MakeY4m("W48 H32 F25:1 Ip A1:1 " + tag, Shape444(frames, depth),
                 [&](int, int, int, int) { return static_cast<uint16_t>(value(rng)); });
}

// One picture repeated: a clip whose frames differ only where the crop moves.
std::string StaticY4m(int frames) {
  // The lambda ignores the frame index, so every frame holds the same picture. Luma (x*5 + y*3) %
  // 200 + 20 spans 20..219. For chroma, C++ % keeps the sign of x − y: x=0, y=5 gives −5 and a
  // sample of 123, so chroma spans 109..147.
  return MakeY4m("W48 H32 F25:1 C444", Shape444(frames), [](int plane, int x, int y, int) {
    return static_cast<uint16_t>(plane == 0 ? (x * 5 + y * 3) % 200 + 20 : 128 + (x - y) % 20);
  });
}

// Counts three full-size planes, so it fits 4:4:4 only. A 48x32 frame is 4608 bytes at 8 bits and
// 9216 above 8 bits. Subsampled outputs compute their own size instead.
size_t FrameBytes(int width, int height, int depth = 8) {
  return static_cast<size_t>(width) * height * 3 * (depth > 8 ? 2 : 1);
}

// Copies a saved block's raw bytes into a KeyframeBlock. On a size mismatch the expectation fails,
// but only the bytes that fit are copied and the rest stay zeroed. Later checks then report wrong
// values rather than read past the string.
KeyframeBlock BlockFrom(const std::string& bytes) {
  KeyframeBlock block{};
  EXPECT_EQ(bytes.size(), sizeof(block));
  std::memcpy(&block, bytes.data(), std::min(bytes.size(), sizeof(block)));
  return block;
}

// The note on a crop whose aspect is not the 48x32 output's.
std::string Stretched(int frame, const char* aspect, const char* size) {
  // Builds the note exactly as the program prints it, so tests can compare standard error byte for
  // byte. Frame, aspect and size are passed as already formatted text.
  return "frame " + std::to_string(frame) + ": the crop's aspect is " + aspect + " (" + size +
         "), the output's 1.500 (48x32); the picture is stretched to fit";
}

// Each test gets its own scratch folder, and the folder is removed when the test ends.
class RenderTest : public ::testing::Test {
 protected:
  // Writes `bytes` into the scratch folder and returns the full path, ready to pass as a program
  // argument.
  std::string Input(const std::string& name, const std::string& bytes) {
    const std::string path = folder / name;
    WriteFile(path, bytes);
    return path;
  }
  // ScratchFolder's destructor deletes this folder and everything written into it after each test.
  ScratchFolder folder;
};

// --- identity and formats ---------------------------------------------------

struct DepthCase {
  // The header's colourspace parameter, such as "C444p10".
  const char* tag;
  // The bits per sample that `tag` stands for, used to size samples and frames.
  int depth;
};
// Lets gtest name the case by its tag in failure messages instead of dumping raw bytes.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.tag; }

class IdentityTest : public RenderTest, public ::testing::WithParamInterface<DepthCase> {};

// Without keys or --size, the output must match the input sample for sample, with the header
// unchanged and nothing on standard error.
TEST_P(IdentityTest, ReturnsEverySampleExactly) {
  const DepthCase& c = GetParam();
  const std::string in = Input("in.y4m", Y4m444(3, 11, c.depth, c.tag));
  const RunResult run = RunRender({in, folder / "out.y4m"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Both streams are split with the same frame size, so frame headers are skipped and only sample
  // bytes are compared.
  const Y4mParts source = SplitY4m(ReadFile(in), FrameBytes(kWidth, kHeight, c.depth));
  const Y4mParts result = SplitY4m(ReadFile(folder / "out.y4m"), FrameBytes(kWidth, kHeight, c.depth));
  EXPECT_EQ(result.header, source.header);
  ASSERT_EQ(result.frames.size(), 3u);
  EXPECT_EQ(result.frames, source.frames);
}

// Test names end in Bits8, Bits10, Bits12 and Bits16.
INSTANTIATE_TEST_SUITE_P(Depths, IdentityTest,
                         ::testing::Values(DepthCase{"C444", 8}, DepthCase{"C444p10", 10},
                                           DepthCase{"C444p12", 12}, DepthCase{"C444p16", 16}),
                         [](const auto& info) { return "Bits" + std::to_string(info.param.depth); });

// "-" for both paths makes the program read standard input, which RunRender opens on the file, and
// write standard output. The whole stream, header included, must come back byte for byte.
TEST_F(RenderTest, PipesFromStandardInputToStandardOutput) {
  const std::string in = Input("in.y4m", Y4m444(2, 5));
  const RunResult run = RunRender({"-", "-"}, in);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, ReadFile(in));
}

struct ChromaCase {
  // The empty tag checks what a header with no C parameter is read as.
  const char* tag;  // "" for a header without one
  int depth;
  // For the 47x33 picture: 4:2:0 rounds both halves up to 24x17, and 4:2:2 halves only the width,
  // giving 24x33.
  int chroma_width, chroma_height;
};
void PrintTo(const ChromaCase& c, std::ostream* os) { *os << c.tag; }

class SubsampledTest : public RenderTest, public ::testing::WithParamInterface<ChromaCase> {};

// With --444, luma passes unchanged; flat chroma comes out flat at every
// pixel, so the upsampling reads every chroma sample where it lies, edges
// included.
TEST_P(SubsampledTest, IsBroughtUpTo444) {
  const ChromaCase& c = GetParam();
  // Odd sizes leave a chroma column and row that cover a single luma pixel: (47+1)/2 = 24 and
  // (33+1)/2 = 17.
  const int width = 47, height = 33;
  // Flat chroma is scaled to the depth: 90 << 2 = 360 at 10 bits and 90 << 8 = 23040 at 16 bits.
  const uint16_t cb = static_cast<uint16_t>(90 << (c.depth - 8));
  const uint16_t cr = static_cast<uint16_t>(160 << (c.depth - 8));
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> luma(0, (1 << c.depth) - 1);
  std::vector<uint16_t> lumas;
  // With an empty tag, no trailing space or colourspace is appended. The case list expects such a
  // header to be read with 24x17 chroma.
  const std::string parameters = std::string("W47 H33 F30000:1001 It A0:0") + (*c.tag ? " " : "") + c.tag;
  // Luma samples are recorded in the order MakeY4m writes them, frame by frame and row by row. So
  // lumas[f * plane + i] is frame f's i-th luma sample.
  const std::string in = Input("in.y4m", MakeY4m(parameters, {width, height, 2, c.chroma_width, c.chroma_height, c.depth},
                                                 [&](int plane, int, int, int) -> uint16_t {
                                                   if (plane == 1) return cb;
                                                   if (plane == 2) return cr;
                                                   lumas.push_back(static_cast<uint16_t>(luma(rng)));
                                                   return lumas.back();
                                                 }));
  const RunResult run = RunRender({in, folder / "out.y4m", "--444"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Y4mParts result = SplitY4m(ReadFile(folder / "out.y4m"), FrameBytes(width, height, c.depth));
  // Above 8 bits the output colourspace gains the depth suffix, such as "p10"; 8 bits has none.
  const std::string depth_tag = c.depth > 8 ? "p" + std::to_string(c.depth) : "";
  // All other header parameters pass through, and the colourspace becomes C444.
  EXPECT_EQ(result.header, "YUV4MPEG2 W47 H33 F30000:1001 It A0:0 C444" + depth_tag);
  ASSERT_EQ(result.frames.size(), 2u);
  // Samples above 8 bits are read as two bytes, low byte first, matching how MakeY4m writes them.
  const int bytes = c.depth > 8 ? 2 : 1;
  // One plane is 47 × 33 = 1551 samples. Cb starts after one plane and Cr after two.
  const size_t plane = static_cast<size_t>(width) * height;
  for (size_t f = 0; f < 2; ++f) {
    const auto sample = [&](size_t i) {
      const auto* p = reinterpret_cast<const uint8_t*>(result.frames[f].data()) + i * bytes;
      return bytes == 2 ? p[0] | (p[1] << 8) : p[0];
    };
    for (size_t i = 0; i < plane; ++i) {
      ASSERT_EQ(sample(i), lumas[f * plane + i]) << "luma " << i;
      ASSERT_EQ(sample(plane + i), cb) << "Cb " << i;
      ASSERT_EQ(sample(2 * plane + i), cr) << "Cr " << i;
    }
  }
}

// Cases are named by their tag without the leading "C", or "Default" when there is no tag.
INSTANTIATE_TEST_SUITE_P(Layouts, SubsampledTest,
                         ::testing::Values(ChromaCase{"", 8, 24, 17}, ChromaCase{"C420jpeg", 8, 24, 17},
                                           ChromaCase{"C420mpeg2", 8, 24, 17}, ChromaCase{"C420paldv", 8, 24, 17},
                                           ChromaCase{"C420", 8, 24, 17}, ChromaCase{"C422", 8, 24, 33},
                                           ChromaCase{"C420p10", 10, 24, 17}, ChromaCase{"C422p16", 16, 24, 33}),
                         [](const auto& info) {
                           const std::string tag = info.param.tag;
                           return tag.empty() ? std::string("Default") : tag.substr(1);
                         });

// --- keys -------------------------------------------------------------------

TEST_F(RenderTest, KeysInAnyOrderGiveTheSameBlock) {
  // A 30-frame random clip, so keys at frames 0 to 29 all fall inside it.
  const std::string in = Input("in.y4m", Y4m444(30, 1));
  // A key reads frame:top,bottom,left,right in pixels, with up to two decimals.
  const std::vector<std::string> keys = {"0:1,2,3,4", "10:5.25,0,0,6.5", "20:0,3,1.75,0", "29:2,2.01,2,2"};
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 3, 1}};
  std::vector<std::string> blocks;
  for (const auto& order : orders) {
    // Each order writes over the last one's files.
    std::vector<std::string> args = {in, folder / "out.y4m", "--save-block", folder / "block", "-y"};
    // Keys are passed in this order's sequence.
    for (int k : order) args.insert(args.end(), {"--key", keys[k]});
    const RunResult run = RunRender(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Exactly one note is expected, naming frame 0. Its crop keeps 48 − 3 − 4 = 41 columns and 32
    // − 1 − 2 = 29 rows, and 41/29 = 1.414 is not the output's 1.500.
    EXPECT_EQ(run.err, "vandrel-render: " + Stretched(0, "1.414", "41x29") + "\n");
    blocks.push_back(ReadFile(folder / "block"));
  }
  // The saved block must not depend on the order the keys were given in.
  EXPECT_EQ(blocks[1], blocks[0]);
  EXPECT_EQ(blocks[2], blocks[0]);

  const KeyframeBlock block = BlockFrom(blocks[0]);
  // One stored entry per key, since all four frames lie inside the clip.
  ASSERT_EQ(block.count, 4);
  // Margins are stored in hundredths of a pixel: 5.25 becomes 525 and 2.01 becomes 201.
  const KeyframeEntry expected[4] = {{0, 100, 200, 300, 400},
                                     {10, 525, 0, 0, 650},
                                     {20, 0, 300, 175, 0},
                                     {29, 200, 201, 200, 200}};
  for (int k = 0; k < 4; ++k) {
    // The keys are compared against entries 1 to 4; entry 0 is not checked here.
    const KeyframeEntry& e = block.entries[k + 1];
    EXPECT_EQ(std::vector<int32_t>({e.frame, e.top, e.bottom, e.left, e.right}),
              std::vector<int32_t>({expected[k].frame, expected[k].top, expected[k].bottom,
                                    expected[k].left, expected[k].right}))
        << "keyframe " << k + 1;
  }
}

// The clip is static, so one key's crop must make every output frame equal. Frame 0 must still
// differ from the source, showing the crop was applied.
TEST_F(RenderTest, OneKeyCropsTheWholeClipAlike) {
  const std::string in = Input("in.y4m", StaticY4m(6));
  const RunResult run = RunRender({in, folder / "out.y4m", "--key", "3:4,2,6,1.5", "--save-block", folder / "block"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Y4mParts source = SplitY4m(ReadFile(in), FrameBytes(kWidth, kHeight));
  const Y4mParts result = SplitY4m(ReadFile(folder / "out.y4m"), FrameBytes(kWidth, kHeight));
  ASSERT_EQ(result.frames.size(), 6u);
  EXPECT_NE(result.frames[0], source.frames[0]);
  for (size_t f = 1; f < 6; ++f) EXPECT_EQ(result.frames[f], result.frames[0]) << "frame " << f;

  // One key is stored as two entries, at frame 0 and at the last frame 5, so its margins cover the
  // whole clip. 4,2,6,1.5 becomes 400,200,600,150.
  const KeyframeBlock block = BlockFrom(ReadFile(folder / "block"));
  ASSERT_EQ(block.count, 2);
  EXPECT_EQ(block.entries[1].frame, 0);
  EXPECT_EQ(block.entries[2].frame, 5);
  for (int k : {1, 2}) {
    const KeyframeEntry& e = block.entries[k];
    EXPECT_EQ(std::vector<int32_t>({e.top, e.bottom, e.left, e.right}), std::vector<int32_t>({400, 200, 600, 150}));
  }
}

// A case gives keys and options, and lists the notes expected on standard error.
struct CorrectionCase {
  const char* name;
  int frames;
  std::vector<std::string> keys;
  std::vector<std::string> options;
  // Each line is compared after the "vandrel-render: " prefix is added.
  std::vector<std::string> lines;  // stderr, line by line
};
void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << c.name; }

class CorrectionTest : public RenderTest, public ::testing::WithParamInterface<CorrectionCase> {};

// Keys that had to be corrected still give exit status 0. Standard error must hold exactly the
// listed notes, in order; an empty list means silence.
TEST_P(CorrectionTest, PrintsWhatWasAskedAndWhatWasStored) {
  const CorrectionCase& c = GetParam();
  std::vector<std::string> args = {Input("in.y4m", Y4m444(c.frames, 2)), folder / "out.y4m"};
  for (const std::string& key : c.keys) args.insert(args.end(), {"--key", key});
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected;
  for (const std::string& line : c.lines) expected += "vandrel-render: " + line + "\n";
  EXPECT_EQ(run.err, expected);
}

// A 48x32 clip: the margins of the vertical axis may add up to 29 whole
// pixels, those of the horizontal one to 45.
INSTANTIATE_TEST_SUITE_P(
    Keys, CorrectionTest,
    ::testing::Values(
        CorrectionCase{"FramePastTheClip", 10, {"0:0,0,0,0", "50:1,1,1,1"}, {},
                       {"key 50:1,1,1,1: asked frame 50, stored frame 9", Stretched(5, "1.518", "46.89x30.89")}},
        CorrectionCase{"FrameFarPastTheClip", 10, {"0:0,0,0,0", "5000:1,1,1,1"}, {},
                       {"key 5000:1,1,1,1: asked frame 5000, stored frame 9", Stretched(5, "1.518", "46.89x30.89")}},
        CorrectionCase{"VerticalPairTooLarge", 10, {"4:20,15.5,0,0"}, {},
                       {"key 4:20,15.5,0,0: asked bottom 15.50, stored bottom 9.50", Stretched(0, "19.200", "48x2.5")}},
        CorrectionCase{"HorizontalPairTooLarge", 10, {"0:0,0,0,0", "9:0,0,30,30"}, {},
                       {"key 9:0,0,30,30: asked right 30.00, stored right 15.00", Stretched(1, "1.344", "43x32")}},
        CorrectionCase{"MiddleKeyCrowdedOut", 10, {"0:0,0,0,0", "20:1,1,1,1", "30:2,2,2,2"}, {},
                       {"key 20:1,1,1,1: asked frame 20, stored frame 8",
                        "key 30:2,2,2,2: asked frame 30, stored frame 9", Stretched(4, "1.516", "47x31")}},
        CorrectionCase{"NoFreeFrameLeft", 3, {"0:0,0,0,0", "1:1,1,1,1", "5:1,1,1,1", "9:2,2,2,2"}, {},
                       {"key 5:1,1,1,1: not stored, no free frame after frame 1",
                        "key 9:2,2,2,2: asked frame 9, stored frame 2", Stretched(1, "1.533", "46x30")}},
        // Keep-aspect modes fit each key to 3:2 on the mode's sides: mode 1
        // moves bottom and left, mode 3 top and left, mode 2 bottom and right.
        CorrectionCase{"AspectModeMovesLeft", 10, {"0:4,4,0,0"}, {"--kar", "1"},
                       {"key 0:4,4,0,0: asked left 0.00, stored left 12.00"}},
        CorrectionCase{"AspectModeMovesTop", 10, {"0:0,0,6,6", "9:0,0,0,0"}, {"--kar", "3"},
                       {"key 0:0,0,6,6: asked top 0.00, stored top 8.00"}},
        CorrectionCase{"AspectAlreadyKept", 10, {"0:2,2,3,3"}, {"--kar", "2"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The block saved by one run is loaded with --block by a second run. It must save an identical
// block and render identical frames.
TEST_F(RenderTest, SavedBlockRendersTheSameAgain) {
  const std::string in = Input("in.y4m", Y4m444(12, 4));
  const RunResult first = RunRender({in, folder / "first.y4m", "--key", "0:1,2,3,4", "--key", "11:6,0.5,0,8",
                                     "--save-block", folder / "first.block"});
  ASSERT_EQ(first.status, 0) << first.err;
  const RunResult second = RunRender({in, folder / "second.y4m", "--block", folder / "first.block",
                                      "--save-block", folder / "second.block"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The saved file is exactly one KeyframeBlock, the 244 bytes the bad-input cases expect.
  EXPECT_EQ(ReadFile(folder / "first.block").size(), sizeof(KeyframeBlock));
  EXPECT_EQ(ReadFile(folder / "second.block"), ReadFile(folder / "first.block"));
  EXPECT_EQ(ReadFile(folder / "second.y4m"), ReadFile(folder / "first.y4m"));
  // Frame 5 differs from the source, so the equal outputs are cropped renders and not two
  // untouched copies.
  EXPECT_NE(SplitY4m(ReadFile(folder / "first.y4m"), FrameBytes(kWidth, kHeight)).frames[5],
            SplitY4m(ReadFile(in), FrameBytes(kWidth, kHeight)).frames[5]);
}

// --- preview and stills -------------------------------------------------------

struct PngSize {
  bool valid = false;
  png_uint_32 width = 0, height = 0;
};

// Uses libpng's simplified API. The size is known after the header is read, but `valid` is set
// only if every pixel also decodes, so a truncated file fails. If the header cannot be read, the
// result is invalid with a zero size.
PngSize DecodePngSize(const std::string& path) {
  PngSize size;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return size;
  // PNG_IMAGE_SIZE gives the buffer finish_read needs for the format the header reported.
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  size.valid = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
  size.width = image.width;
  size.height = image.height;
  return size;
}

// One preview run: the clip's frame count, the --size value, and the expected sheet size.
struct PreviewCase {
  int frames;
  const char* size;
  png_uint_32 width, height;
};
void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.size; }

class PreviewTest : public RenderTest, public ::testing::WithParamInterface<PreviewCase> {};

// Rows of 180-pixel thumbnails, source beside output, under a title line:
// eight rows for a long clip, one per frame for a short one.
TEST_P(PreviewTest, WritesAValidPngOfTheExpectedSize) {
  const PreviewCase& c = GetParam();
  const RunResult run = RunRender({Input("in.y4m", Y4m444(c.frames, 6)), folder / "out.y4m", "--size", c.size,
                                   "--key", "0:0,0,0,0", "--key", "2:3,3,3,3", "--preview", folder / "sheet.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const PngSize size = DecodePngSize(folder / "sheet.png");
  ASSERT_TRUE(size.valid);
  EXPECT_EQ(size.width, c.width);
  EXPECT_EQ(size.height, c.height);
}

// Each thumbnail is 180 pixels tall and 180 × aspect wide. The 48x32 source gives 270, and a 64x40
// output gives 288. Widths add 12-pixel gaps around and between the two thumbnails. Heights are 34
// plus 214 per row: 8 rows for 20 frames, 3 for a 3-frame clip.
INSTANTIATE_TEST_SUITE_P(Sheets, PreviewTest,
                         ::testing::Values(PreviewCase{20, "64x40", 12 + 270 + 12 + 288 + 12, 34 + 8 * 214},
                                           PreviewCase{3, "48x32", 12 + 270 + 12 + 270 + 12, 34 + 3 * 214}),
                         [](const auto& info) { return "Frames" + std::to_string(info.param.frames); });

// Writes a flat grey RGB JPEG at quality 95, passing the same row buffer for every scanline.
void WriteJpeg(const std::string& path, int width, int height, uint8_t grey) {
  FILE* file = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // One row of width × 3 bytes, all set to `grey`, is enough because every line is identical.
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3, grey);
  while (info.next_scanline < info.image_height) {
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// Whether the still is made as a JPEG or as a PNG.
struct StillCase {
  const char* name;
  bool jpeg;
};
void PrintTo(const StillCase& c, std::ostream* os) { *os << c.name; }

class StillTest : public RenderTest, public ::testing::WithParamInterface<StillCase> {};

// Mid grey is Y 126 (16 + 219 * 128 / 255, rounded), Cb and Cr 128, in
// BT.709's studio range, which the header says.
TEST_P(StillTest, BecomesAClipOfNFrames) {
  // A 40x36 still is rendered as five 32x32 frames. --444 keeps full-resolution chroma so every
  // sample can be checked.
  const std::string image = folder / (GetParam().jpeg ? "photo.jpg" : "photo.png");
  if (GetParam().jpeg) {
    WriteJpeg(image, 40, 36, 128);
  } else {
    render::WritePng(image, 40, 36, std::vector<uint8_t>(40 * 36 * 3, 128));
  }
  const RunResult run = RunRender({image, folder / "out.y4m", "--frames", "5", "--size", "32x32", "--444"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Y4mParts result = SplitY4m(ReadFile(folder / "out.y4m"), FrameBytes(32, 32));
  // A still gets 25 frames per second, progressive, square pixels, and a limited colour range in
  // the header.
  EXPECT_EQ(result.header, "YUV4MPEG2 W32 H32 F25:1 Ip A1:1 C444 XCOLORRANGE=LIMITED");
  ASSERT_EQ(result.frames.size(), 5u);
  // Only the last frame is checked.
  const std::string& frame = result.frames[4];
  ASSERT_EQ(frame.size(), FrameBytes(32, 32));
  // Each 32x32 plane is 1024 bytes, so Cb starts at 1024 and Cr at 2048.
  for (size_t i = 0; i < 32 * 32; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(frame[i]), 126) << i;
    ASSERT_EQ(static_cast<uint8_t>(frame[1024 + i]), 128) << i;
    ASSERT_EQ(static_cast<uint8_t>(frame[2048 + i]), 128) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, StillTest, ::testing::Values(StillCase{"Png", false}, StillCase{"Jpeg", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- workers and ranges -----------------------------------------------------

struct WorkCase {
  const char* name;
  // Picks which input Job builds.
  const char* input;  // "clip" (8-bit 4:2:0), "deep" (16-bit 4:4:4, two passes) or "photo"
};
void PrintTo(const WorkCase& c, std::ostream* os) { *os << c.name; }

class WorkersTest : public RenderTest, public ::testing::WithParamInterface<WorkCase> {
 protected:
  // The input and the options of a render with a moving crop.
  std::vector<std::string> Job(const std::string& output) {
    // Job rebuilds its input on every call. The rng is reseeded to 21 each time, so repeated calls
    // write identical files.
    const std::string kind = GetParam().input;
    std::vector<std::string> args;
    if (kind == "photo") {
      std::vector<uint8_t> rgb(40 * 36 * 3);
      // i * 7 % 251 gives a varied pattern with no flat areas, so scaling and cropping errors show
      // up.
      for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7 % 251);
      render::WritePng(folder / "photo.png", 40, 36, rgb);
      args = {folder / "photo.png", "--frames", std::to_string(kFrames)};
    } else {
      const bool deep = kind == "deep";
      std::mt19937 rng(21);
      // mt19937 yields 32 bits. Shifting by 16 keeps 16-bit samples for the deep clip, and
      // shifting by 24 keeps 8 bits. The 47x33 4:2:0 clip has 24x17 chroma.
      const std::string in =
          Input("in.y4m", MakeY4m(deep ? "W48 H32 F25:1 C444p16" : "W47 H33 F25:1 C420mpeg2",
                                  deep ? ClipShape{48, 32, kFrames, 48, 32, 16} : ClipShape{47, 33, kFrames, 24, 17, 8},
                                  [&](int, int, int, int) { return static_cast<uint16_t>(rng() >> (deep ? 16 : 24)); }));
      args = {in};
    }
    // Every input is scaled to 30x20 with three keys. The last key is at frame kFrames − 1, so the
    // crop moves to the clip's end.
    args.insert(args.end(), {output, "--size", "30x20", "--key", "0:1.5,2,3.25,0", "--key", "9:6,0.5,2,7.75",
                             "--key", std::to_string(kFrames - 1) + ":0,3,0,1"});
    return args;
  }
  // Fourteen frames, enough for a middle range and for more workers than one frame each.
  static constexpr int kFrames = 14;
};

// Takes `args` by value and returns it with `more` appended, leaving the caller's list untouched.
std::vector<std::string> With(std::vector<std::string> args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// Every thread count, including 32, which is more than the 14 frames, must give the one-thread
// output and the same standard error.
TEST_P(WorkersTest, SeveralGiveTheBytesOfOne) {
  const RunResult one = RunRender(With(Job(folder / "one.y4m"), {"--threads", "1"}));
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string expected = ReadFile(folder / "one.y4m");
  for (const char* threads : {"2", "5", "32"}) {
    const RunResult many = RunRender(With(Job(folder / "many.y4m"), {"--threads", threads, "-y"}));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.err, one.err);
    EXPECT_TRUE(ReadFile(folder / "many.y4m") == expected) << threads << " threads";
  }
}

// A range is the same frames as a whole render gives, with the same header.
TEST_P(WorkersTest, RangeGivesThoseFramesOfTheWholeRender) {
  // 4:4:4 at 16 bits stays so; the 4:2:0 clip and the photo come out 4:2:0.
  const size_t frame_bytes = GetParam().input == std::string("deep") ? FrameBytes(30, 20, 16) : 30 * 20 * 3 / 2;
  const RunResult whole = RunRender(Job(folder / "whole.y4m"));
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Y4mParts all = SplitY4m(ReadFile(folder / "whole.y4m"), frame_bytes);
  ASSERT_EQ(all.frames.size(), static_cast<size_t>(kFrames));
  struct Range {
    int first, last;
    const char* threads;
  };
  // The ranges are the first frame alone, a middle run, the last frame alone and the whole clip,
  // each with a different thread count.
  for (const Range r : {Range{0, 0, "1"}, Range{4, 11, "3"}, Range{kFrames - 1, kFrames - 1, "2"}, Range{0, kFrames - 1, "4"}}) {
    const std::string range = std::to_string(r.first) + ":" + std::to_string(r.last);
    const RunResult part = RunRender(With(Job(folder / "part.y4m"), {"--range", range, "--threads", r.threads, "-y"}));
    ASSERT_EQ(part.status, 0) << part.err;
    const Y4mParts some = SplitY4m(ReadFile(folder / "part.y4m"), frame_bytes);
    EXPECT_EQ(some.header, all.header) << range;
    // Ranges include their last frame, so the slice ends at last + 1.
    const std::vector<std::string> expected(all.frames.begin() + r.first, all.frames.begin() + r.last + 1);
    EXPECT_TRUE(some.frames == expected) << range;
  }
}

// A stream read once, front to back, passes over the frames before the range.
TEST_F(RenderTest, RangeOfAStreamReadOnce) {
  // Nine frames read from standard input.
  const std::string in = Input("in.y4m", Y4m444(9, 4));
  const std::vector<std::string> options = {"--size", "30x20", "--key", "0:1,2,3,4", "--key", "8:5,0,2.5,1"};
  std::vector<std::string> whole_args = options;
  whole_args.insert(whole_args.end(), {in, folder / "whole.y4m"});
  ASSERT_EQ(RunRender(whole_args).status, 0);
  std::vector<std::string> part_args = options;
  // Options come before the paths here. --length 9 gives the clip's frame count with input from
  // "-", and --range 3:6 asks for four frames.
  part_args.insert(part_args.end(), {"--length", "9", "--range", "3:6", "-", folder / "part.y4m"});
  const RunResult part = RunRender(part_args, in);
  ASSERT_EQ(part.status, 0) << part.err;
  const Y4mParts all = SplitY4m(ReadFile(folder / "whole.y4m"), FrameBytes(30, 20));
  const Y4mParts some = SplitY4m(ReadFile(folder / "part.y4m"), FrameBytes(30, 20));
  ASSERT_EQ(all.frames.size(), 9u);
  // Frames 3 to 6 of the whole render, both ends included.
  EXPECT_TRUE(some.frames == std::vector<std::string>(all.frames.begin() + 3, all.frames.begin() + 7));
}

// The same worker and range tests run on a subsampled clip, a 16-bit clip and a still.
INSTANTIATE_TEST_SUITE_P(Inputs, WorkersTest,
                         ::testing::Values(WorkCase{"Subsampled", "clip"}, WorkCase{"TwoPasses", "deep"},
                                           WorkCase{"Still", "photo"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- bad input --------------------------------------------------------------

struct BadCase {
  const char* name;
  // An empty name with no bytes leaves nothing at the path, so the program is given a file that
  // does not exist.
  const char* input_name;       // written into the scratch folder unless empty
  std::string input_bytes;
  std::vector<std::string> options;
  // Only this substring is required, so the rest of the line may change.
  const char* message;          // part of the one line on standard error
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

std::string Valid(int frames) { return Y4m444(frames, 9); }

class BadInputTest : public RenderTest, public ::testing::WithParamInterface<BadCase> {};

// Each failure must exit nonzero and print one line starting "vandrel-render: " that contains the
// message. It must leave nothing in the output folder: no clip, preview or saved block.
TEST_P(BadInputTest, ExitsWithOneLineAndLeavesNoOutput) {
  const BadCase& c = GetParam();
  const std::string input = folder / c.input_name;
  // Input is written when it has bytes, or when the case needs an empty file. MissingFile thus
  // leaves no file at all.
  if (!c.input_bytes.empty() || std::string(c.input_name) == "empty.y4m") WriteFile(input, c.input_bytes);
  // Block files that cases point at: one too short, and one of full size but all zero bytes.
  WriteFile(folder / "short.block", std::string(100, '\0'));
  WriteFile(folder / "zero.block", std::string(244, '\0'));
  const std::string out_folder = folder / "out";
  // A fresh, empty folder receives every output, so any file found in it afterwards came from the
  // failed run.
  ASSERT_EQ(mkdir(out_folder.c_str(), 0777), 0);
  std::vector<std::string> args = {input, out_folder + "/result.y4m", "--preview", out_folder + "/sheet.png",
                                   "--save-block", out_folder + "/saved.block"};
  for (std::string option : c.options) {
    const size_t at = option.find("@/");
    // "@/short.block" becomes the scratch folder's path followed by "/short.block". substr(at + 1)
    // keeps the slash.
    if (at != std::string::npos) option = folder.path() + option.substr(at + 1);
    args.push_back(option);
  }
  const RunResult run = RunRender(args);
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // Exactly one newline means a single line of error.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(run.err.rfind("vandrel-render: ", 0), 0u) << run.err;
  EXPECT_TRUE(ListFolder(out_folder).empty());
}

// Keys at frames 0 to 10, one more than the ten allowed.
std::vector<std::string> ElevenKeys() {
  std::vector<std::string> options;
  for (int k = 0; k < 11; ++k) options.insert(options.end(), {"--key", std::to_string(k) + ":0,0,0,0"});
  return options;
}

// A valid header followed by nothing, used for a stream with no frames and as a prefix for
// malformed frames.
const std::string kHeader = "YUV4MPEG2 W48 H32 F25:1 C444\n";

// Each case triggers one failure. For example, TruncatedFrame cuts 100 bytes from the end of a
// three-frame clip of 4608-byte frames, so frame 2 comes up short. RangePastTheEnd asks for frame
// 4 of a four-frame clip, whose last frame is 3.
INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadCase{"MissingFile", "nothing.y4m", "", {}, "cannot open"},
        BadCase{"EmptyFile", "empty.y4m", "", {}, "is empty"},
        BadCase{"NotY4m", "notes.txt", "hello, world\n", {}, "is not a YUV4MPEG2 stream"},
        BadCase{"ZeroWidth", "in.y4m", "YUV4MPEG2 W0 H32 F25:1 C444\nFRAME\n", {}, "bad frame width"},
        BadCase{"NegativeHeight", "in.y4m", "YUV4MPEG2 W48 H-32 F25:1 C444\nFRAME\n", {}, "bad frame height"},
        BadCase{"NoHeight", "in.y4m", "YUV4MPEG2 W48 F25:1 C444\nFRAME\n", {}, "no frame height"},
        BadCase{"UnknownColourspace", "in.y4m", "YUV4MPEG2 W48 H32 F25:1 Cmono\nFRAME\n", {},
                "unsupported colourspace 'Cmono'"},
        BadCase{"HeaderOnly", "in.y4m", kHeader, {}, "holds no frames"},
        BadCase{"ZeroRateDenominator", "in.y4m", "YUV4MPEG2 W48 H32 F25:0 C444\nFRAME\n", {},
                "bad frame rate 'F25:0'"},
        BadCase{"ZeroRateNumerator", "in.y4m", "YUV4MPEG2 W48 H32 F0:1 C444\nFRAME\n", {}, "bad frame rate 'F0:1'"},
        BadCase{"TruncatedFrame", "in.y4m", Valid(3).substr(0, Valid(3).size() - 100), {}, "frame 2 is truncated"},
        BadCase{"NoFrameMarker", "in.y4m", kHeader + "FRAMES\n", {}, "frame 0 does not start with FRAME"},
        BadCase{"UndecodablePng", "photo.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage", {"--frames", "3"},
                "cannot decode the PNG image"},
        BadCase{"UndecodableJpeg", "photo.jpg", "\xff\xd8\xff\xe0 garbage", {"--frames", "3"},
                "cannot decode the JPEG image"},
        BadCase{"StillWithoutFrames", "photo.jpg", "\xff\xd8\xff\xe0 garbage", {}, "--frames N"},
        BadCase{"KeyWithThreeMargins", "in.y4m", Valid(2), {"--key", "1:1,2,3"}, "--key '1:1,2,3'"},
        BadCase{"KeyWithThreeDecimals", "in.y4m", Valid(2), {"--key", "1:1,2,3,4.567"}, "--key '1:1,2,3,4.567'"},
        BadCase{"KeyWithoutFrame", "in.y4m", Valid(2), {"--key", "1,2,3,4"}, "--key '1,2,3,4'"},
        BadCase{"NegativeMargin", "in.y4m", Valid(2), {"--key", "1:-1,2,3,4"}, "--key '1:-1,2,3,4'"},
        BadCase{"MalformedSize", "in.y4m", Valid(2), {"--size", "48by32"}, "--size '48by32'"},
        BadCase{"ZeroSize", "in.y4m", Valid(2), {"--size", "0x32"}, "--size '0x32'"},
        // Quoted text stays on one line, whatever the user typed.
        BadCase{"LineBreakInSize", "in.y4m", Valid(2), {"--size", "48\n32"}, "--size '48\\x0a32'"},
        BadCase{"MalformedKar", "in.y4m", Valid(2), {"--kar", "7", "--key", "0:1,1,1,1"}, "--kar '7'"},
        BadCase{"ElevenKeys", "in.y4m", Valid(2), ElevenKeys(), "more than 10 keys"},
        BadCase{"DuplicateKeyFrames", "in.y4m", Valid(8), {"--key", "3:1,1,1,1", "--key", "3:2,2,2,2"},
                "two keys at frame 3"},
        BadCase{"ShortBlockFile", "in.y4m", Valid(2), {"--block", "@/short.block"}, "a keyframe block is 244 bytes"},
        BadCase{"EmptyBlock", "in.y4m", Valid(2), {"--block", "@/zero.block"}, "not a usable keyframe block"},
        BadCase{"MissingPlugin", "in.y4m", Valid(2), {"--plugin", "@/none.so"}, "cannot read plug-in library"},
        // The loader's reason names the library given, not the copy it loaded.
        BadCase{"NotALibrary", "in.y4m", Valid(2), {"--plugin", "@/short.block"}, "short.block: invalid ELF header"},
        BadCase{"FramesAndLength", "in.y4m", Valid(2), {"--frames", "2", "--length", "2"}, "not both"},
        BadCase{"UnknownOption", "in.y4m", Valid(2), {"--sharpen", "3"}, "unknown option --sharpen"},
        BadCase{"NoThreads", "in.y4m", Valid(2), {"--threads", "0"}, "--threads '0'"},
        BadCase{"ThreadsNotANumber", "in.y4m", Valid(2), {"--threads", "all"}, "--threads 'all'"},
        BadCase{"TooManyThreads", "in.y4m", Valid(2), {"--threads", "100000"}, "--threads '100000'"},
        BadCase{"RangeWithoutColon", "in.y4m", Valid(2), {"--range", "1"}, "--range '1'"},
        BadCase{"RangeBackwards", "in.y4m", Valid(4), {"--range", "3:1"}, "--range '3:1'"},
        BadCase{"RangeNegative", "in.y4m", Valid(4), {"--range", "-1:2"}, "--range '-1:2'"},
        BadCase{"RangePastTheEnd", "in.y4m", Valid(4), {"--range", "2:4"}, "past the clip's last frame, 3"},
        // A sign that std::stol would read is refused by every number's check.
        BadCase{"SignedRange", "in.y4m", Valid(4), {"--range", "+1:2"}, "--range '+1:2'"},
        BadCase{"SignedThreads", "in.y4m", Valid(2), {"--threads", "+4"}, "--threads '+4'"},
        BadCase{"SignedKeyFrame", "in.y4m", Valid(2), {"--key", "+1:1,2,3,4"}, "--key '+1:1,2,3,4'"},
        BadCase{"SignedWidth", "in.y4m", "YUV4MPEG2 W+48 H32 F25:1 C444\nFRAME\n", {}, "bad frame width 'W+48'"}),
    [](const auto& info) { return std::string(info.param.name); });

// --version and --help need no paths. Each must exit 0, print nothing on standard error, and name
// the program on standard output.
TEST(RenderCommandTest, VersionAndHelpNeedNoValue) {
  for (const char* option : {"--version", "--help"}) {
    const RunResult run = RunRender({option});
    EXPECT_EQ(run.status, 0) << option;
    EXPECT_EQ(run.err, "") << option;
    EXPECT_NE(run.out.find("vandrel-render"), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace vandrel::testing
