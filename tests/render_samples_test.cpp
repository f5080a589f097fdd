// The renderer's sample handling: channel mapping and chroma upsampling.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/base/digits.h"
#include "render/convert/channels.h"
#include "render/convert/colour.h"
#include "render/convert/zimg_convert.h"
#include "render/formats/image_io.h"
#include "render/base/picture.h"
#include "render/formats/y4m.h"

namespace vandrel::render {
namespace {

class ChannelMappingTest : public ::testing::TestWithParam<int32_t> {};

// Every sample of the depth comes back from its own channel values, and no
// channel value handed to the plug-in leaves +-8192.
TEST_P(ChannelMappingTest, EverySampleRoundTripsWithinReach) {
  const ChannelMapping mapping(GetParam());
  const int32_t mid = mapping.MidLevel();
  for (int32_t sample = 0; sample <= mapping.MaxSample(); ++sample) {
    int16_t channels[2] = {0, 0};
    for (int32_t pass = 0; pass < mapping.passes(); ++pass) {
      channels[pass] = mapping.ToChannel((sample - mid) * kFineSteps, pass);
      ASSERT_LE(channels[pass], kChannelReach) << sample;
      ASSERT_GE(channels[pass], -kChannelReach) << sample;
    }
    ASSERT_EQ(mapping.ToSample(channels), sample);
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, ChannelMappingTest, ::testing::Range(8, 17));

TEST(ChannelMapping, EightBitsTakeOneChannelStepOf64) {
  const ChannelMapping mapping(8);
  EXPECT_EQ(mapping.passes(), 1);
  EXPECT_EQ(mapping.ToChannel(0, 0), 0);
  EXPECT_EQ(mapping.ToChannel(-128 * kFineSteps, 0), -8192);
  EXPECT_EQ(mapping.ToChannel(127 * kFineSteps, 0), 8128);
  EXPECT_EQ(mapping.ToChannel(kFineSteps / 4, 0), 16);  // fractions survive
}

// Filtered values lie between the input's steps and beyond its range.
TEST(ChannelMapping, FilteredValuesRoundAndClamp) {
  const ChannelMapping eight(8);
  const int16_t round_up[1] = {32};       // half a step above mid-level
  const int16_t below[1] = {-9000};       // ringing below black
  const int16_t above[1] = {9000};
  EXPECT_EQ(eight.ToSample(round_up), 129);
  EXPECT_EQ(eight.ToSample(below), 0);
  EXPECT_EQ(eight.ToSample(above), 255);

  const ChannelMapping sixteen(16);
  EXPECT_EQ(sixteen.passes(), 2);
  // One step of the first pass is four samples; the second pass carries
  // quarter steps as 2048.
  const int16_t halfway[2] = {1, 2048 * 2};
  EXPECT_EQ(sixteen.ToSample(halfway), 32768 + 4 + 2);
  const int16_t negative_low[2] = {0, -2048};
  EXPECT_EQ(sixteen.ToSample(negative_low), 32767);
}

struct SitingCase {
  const char* tag;
  // The chroma ramp 60 + 4j (j the chroma column or line) read at luma
  // position p, times 4: 240 + 8p minus 4 where chroma sits halfway
  // between luma positions.
  int32_t column_offset;
  int32_t line_offset;
};
void PrintTo(const SitingCase& c, std::ostream* os) { *os << c.tag; }

class ChromaSitingTest : public ::testing::TestWithParam<SitingCase> {};

TEST_P(ChromaSitingTest, InterpolatesBetweenTheChromaSamplesWhereTheyLie) {
  // Large enough that Lanczos-3's reach of three chroma samples leaves an
  // inside that no edge touches.
  Y4mFormat format = ParseY4mParameters(std::string("W32 H24 ") + GetParam().tag, "test");
  const int32_t cw = format.ChromaWidth(), ch = format.ChromaHeight();
  std::vector<uint16_t> planes[3];
  planes[0].assign(32 * 24, 128);
  for (int c = 1; c < 3; ++c) {
    planes[c].resize(static_cast<size_t>(cw) * ch);
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < cw; ++x)
        planes[c][y * cw + x] = static_cast<uint16_t>(c == 1 ? 60 + 4 * x : 60 + 4 * y);
  }
  Picture picture;
  PictureMaker maker(format.Layout());
  std::vector<uint8_t> bytes[3];
  PlaneView views[3];
  for (int c = 0; c < 3; ++c) {
    bytes[c].assign(planes[c].begin(), planes[c].end());
    views[c] = {bytes[c].data(), c == 0 ? 32 : cw};
  }
  maker.Make(views, picture);
  // Away from the edges, which Lanczos-3 reaches from three chroma samples
  // in. It follows a ramp to within a quarter of a step (its weights are not
  // quite symmetric about a position between samples); chroma half a luma
  // step out of place would be a whole step off.
  for (int32_t y = 7; y < 17; ++y)
    for (int32_t x = 7; x < 25; ++x) {
      const size_t i = static_cast<size_t>(y) * 32 + x;
      const int32_t cb_quarters = (cw == 32 ? 240 + 16 * x : 240 + 8 * x - GetParam().column_offset);
      const int32_t cr_quarters = (ch == 24 ? 240 + 16 * y : 240 + 8 * y - GetParam().line_offset);
      ASSERT_NEAR(picture.planes[1][i], cb_quarters * 4 - 128 * kFineSteps, 4) << x << "," << y;
      ASSERT_NEAR(picture.planes[2][i], cr_quarters * 4 - 128 * kFineSteps, 4) << x << "," << y;
      ASSERT_EQ(picture.planes[0][i], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sitings, ChromaSitingTest,
                         ::testing::Values(SitingCase{"C420jpeg", 4, 4}, SitingCase{"C420mpeg2", 0, 4},
                                           SitingCase{"C420paldv", 0, 0}, SitingCase{"C422", 0, 0},
                                           SitingCase{"C444", 0, 0}),
                         [](const auto& info) { return std::string(info.param.tag); });

// zimg's conversion of a photo agrees with BT.709's equations in studio
// range, evaluated in doubles, to the sixteenth of a step that a picture
// holds, and keeps the fraction that 8 bits would round away.
// A YUV4MPEG2 header's chroma and range tags as read, and as written back
// for the layout and range read; `written` is the header after "Ip".
struct Y4mTagCase {
  const char* tags;
  ChromaSiting siting;
  Range range;
  const char* written;
};

class Y4mTagTest : public ::testing::TestWithParam<Y4mTagCase> {};

TEST_P(Y4mTagTest, ReadsAndWritesTheTagsThroughOneTable) {
  const Y4mFormat format = ParseY4mParameters(std::string("W32 H24 ") + GetParam().tags, "test");
  EXPECT_EQ(format.siting, GetParam().siting);
  EXPECT_EQ(format.range, GetParam().range);
  EXPECT_EQ(Y4mHeader(format.presentation, format.Layout(), format.range),
            std::string("YUV4MPEG2 W32 H24 F25:1 Ip") + GetParam().written + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Y4mTagTest,
    ::testing::Values(Y4mTagCase{"C420", ChromaSiting::kCentre, Range::kUnknown, " C420jpeg"},
                      Y4mTagCase{"C420jpeg XCOLORRANGE=FULL", ChromaSiting::kCentre, Range::kFull,
                                 " C420jpeg XCOLORRANGE=FULL"},
                      Y4mTagCase{"C420mpeg2 XCOLORRANGE=LIMITED", ChromaSiting::kLeft, Range::kStudio,
                                 " C420mpeg2 XCOLORRANGE=LIMITED"},
                      Y4mTagCase{"C420paldv", ChromaSiting::kTopLeft, Range::kUnknown, " C420paldv"},
                      Y4mTagCase{"C422", ChromaSiting::kLeft, Range::kUnknown, " C422"},
                      Y4mTagCase{"C444", ChromaSiting::kCentre, Range::kUnknown, " C444"},
                      Y4mTagCase{"C420p10", ChromaSiting::kCentre, Range::kUnknown, " C420p10"},
                      Y4mTagCase{"C422p12 XCOLORRANGE=FULL", ChromaSiting::kLeft, Range::kFull,
                                 " C422p12 XCOLORRANGE=FULL"},
                      // The last range tag counts, and one not known is no range.
                      Y4mTagCase{"C444p16 XCOLORRANGE=FULL XCOLORRANGE=PC", ChromaSiting::kCentre,
                                 Range::kUnknown, " C444p16"}));

// A YUV4MPEG2 header's F, I and A tags as the values read, and the text
// written back from them: a ratio as given (not reduced), I? as Ip, no A
// for none, A0:0 kept; a malformed I or A tag is passed over.
struct Y4mPresentationCase {
  const char* name;
  const char* tags;
  Rational rate;
  FieldOrder fields;
  std::optional<Rational> aspect;
  const char* written;  // the header between "H24 " and " C444"
};

void PrintTo(const Y4mPresentationCase& c, std::ostream* os) { *os << c.name; }

class Y4mPresentationTest : public ::testing::TestWithParam<Y4mPresentationCase> {};

TEST_P(Y4mPresentationTest, ReadsValuesAndWritesTheSameTags) {
  const Y4mPresentationCase& c = GetParam();
  const Y4mFormat format = ParseY4mParameters(std::string("W32 H24 ") + c.tags + " C444", "test");
  const Presentation& read = format.presentation;
  EXPECT_EQ(read.frame_rate.num, c.rate.num);
  EXPECT_EQ(read.frame_rate.den, c.rate.den);
  EXPECT_EQ(read.fields, c.fields);
  ASSERT_EQ(read.pixel_aspect.has_value(), c.aspect.has_value());
  if (c.aspect) {
    EXPECT_EQ(read.pixel_aspect->num, c.aspect->num);
    EXPECT_EQ(read.pixel_aspect->den, c.aspect->den);
  }
  EXPECT_EQ(Y4mHeader(read, format.Layout(), format.range), std::string("YUV4MPEG2 W32 H24 ") + c.written + " C444\n");
}

INSTANTIATE_TEST_SUITE_P(
    Tags, Y4mPresentationTest,
    ::testing::Values(
        Y4mPresentationCase{"NtscTopFirstUnknownAspect", "F30000:1001 It A0:0", {30000, 1001},
                            FieldOrder::kTopFirst, Rational{0, 0}, "F30000:1001 It A0:0"},
        Y4mPresentationCase{"NoTags", "", {25, 1}, FieldOrder::kProgressive, std::nullopt, "F25:1 Ip"},
        Y4mPresentationCase{"NotReduced", "F50:2 Ib A1:1", {50, 2}, FieldOrder::kBottomFirst, Rational{1, 1},
                            "F50:2 Ib A1:1"},
        Y4mPresentationCase{"UnknownFields", "F24:1 I? A10:11", {24, 1}, FieldOrder::kUnknown, Rational{10, 11},
                            "F24:1 Ip A10:11"},
        Y4mPresentationCase{"MixedLargestRate", "Im F999999999:1", {999999999, 1}, FieldOrder::kMixed, std::nullopt,
                            "F999999999:1 Im"},
        Y4mPresentationCase{"MalformedPassedOver", "F60:1 Ix A4 A:3", {60, 1}, FieldOrder::kProgressive,
                            std::nullopt, "F60:1 Ip"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sitings YUV4MPEG2 has no tag for are written as the nearest tag there is.
TEST(Y4mHeader, SitingsWithoutATagTakeTheChromaFormatsPlainTag) {
  const Presentation like;
  EXPECT_NE(Y4mHeader(like, {32, 24, Subsampling::k420, ChromaSiting::kBottom, 8}, Range::kUnknown).find(" C420jpeg\n"),
            std::string::npos);
  EXPECT_NE(Y4mHeader(like, {32, 24, Subsampling::k420, ChromaSiting::kLeft, 10}, Range::kUnknown).find(" C420p10\n"),
            std::string::npos);
  EXPECT_NE(Y4mHeader(like, {32, 24, Subsampling::k422, ChromaSiting::kCentre, 8}, Range::kUnknown).find(" C422\n"),
            std::string::npos);
}

// A stored frame is the "FRAME" line and then the planes packed, wherever
// the planes lie: packed in one block (one run after the line), lines with
// padding after them, or planes in separate blocks in reverse order.
struct Y4mFrameCase {
  const char* name;
  FrameLayout layout;
  int32_t padding;         // bytes after every line
  bool reversed;           // the Cr plane first in memory, Y' last
  size_t runs;             // calls after the "FRAME" line
};
void PrintTo(const Y4mFrameCase& c, std::ostream* os) { *os << c.name; }

class Y4mFrameTest : public ::testing::TestWithParam<Y4mFrameCase> {};

TEST_P(Y4mFrameTest, IsTheFrameLineAndThePlanesPacked) {
  const Y4mFrameCase& c = GetParam();
  const FrameLayout& layout = c.layout;
  const int32_t sample_bytes = layout.bit_depth > 8 ? 2 : 1;
  // The oracle: each plane's samples, numbered in order, packed.
  std::string expected = "FRAME\n";
  std::vector<uint8_t> memory;
  size_t starts[3];
  ptrdiff_t strides[3];
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t p = c.reversed ? 2 - i : i;
    const int32_t width = p == 0 || layout.subsampling == Subsampling::k444 ? layout.width : (layout.width + 1) / 2;
    const int32_t height = p == 0 || layout.subsampling != Subsampling::k420 ? layout.height : (layout.height + 1) / 2;
    strides[p] = width * sample_bytes + c.padding;
    starts[p] = memory.size();
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width * sample_bytes; ++x) memory.push_back(static_cast<uint8_t>(17 * p + y * 5 + x));
      memory.insert(memory.end(), static_cast<size_t>(c.padding), uint8_t{0xee});
    }
  }
  for (int32_t p = 0; p < 3; ++p)
    for (int32_t y = 0; y < layout.PlaneHeight(p); ++y)
      for (int32_t x = 0; x < layout.PlaneWidth(p) * sample_bytes; ++x)
        expected.push_back(static_cast<char>(17 * p + y * 5 + x));
  PlanarFrame frame;
  frame.layout = layout;
  for (int32_t p = 0; p < 3; ++p) {
    frame.planes[p] = memory.data() + starts[p];
    frame.strides[p] = strides[p];
  }
  std::string stored;
  size_t runs = 0;
  ForEachY4mRun(frame, [&](const void* data, size_t size) {
    stored.append(static_cast<const char*>(data), size);
    ++runs;
  });
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(static_cast<int64_t>(stored.size()), Y4mFrameBytes(layout));
  EXPECT_EQ(runs, 1 + c.runs);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, Y4mFrameTest,
    ::testing::Values(
        Y4mFrameCase{"Packed420", {7, 5, Subsampling::k420, ChromaSiting::kCentre, 8}, 0, false, 1},
        Y4mFrameCase{"Padded422Words", {5, 3, Subsampling::k422, ChromaSiting::kLeft, 10}, 6, false, 3 + 3 + 3},
        Y4mFrameCase{"Reversed444", {4, 2, Subsampling::k444, ChromaSiting::kCentre, 16}, 0, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RgbToPicture, FollowsBt709InStudioRange) {
  const uint16_t colours[][3] = {{217, 87, 57}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                 {255, 255, 255}, {0, 0, 0}, {128, 128, 128}, {12, 200, 99}};
  RgbImage image;
  image.width = 8;
  image.height = 1;
  for (const auto& rgb : colours) image.samples.insert(image.samples.end(), rgb, rgb + 3);
  Picture picture;
  RgbToPicture(image, picture);
  for (int32_t i = 0; i < 8; ++i) {
    int32_t fine[3];
    RgbToFine(YuvScale{8, false}, colours[i][0] / 255.0, colours[i][1] / 255.0, colours[i][2] / 255.0, fine);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(picture.planes[c][i], fine[c], 1) << "colour " << i << " plane " << c;
  }
  // (217, 87, 57): Y' = 16 + 219 * 112.47 / 255 = 112.60, not a whole step.
  EXPECT_NEAR(128 + picture.planes[0][0] / double{kFineSteps}, 112.60, 1.0 / kFineSteps);
}

// The preview shows each clip through its own matrix: the studio-range
// codes of pure red, green and blue as each matrix writes them come back
// pure, and BT.601's red read as BT.709 (the matrix taken for unknown
// codes) does not.
struct MatrixCase {
  const char* name;
  int32_t matrix;
  double kr, kb;
};

class PreviewMatrixTest : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(PreviewMatrixTest, PrimariesComeBackPure) {
  const MatrixCase& c = GetParam();
  const double kg = 1.0 - c.kr - c.kb;
  const double weights[3] = {c.kr, kg, c.kb};
  for (int primary = 0; primary < 3; ++primary) {
    // Y', Cb, Cr of the primary as offsets from 128, in 8-bit steps.
    const double y = 16.0 + 219.0 * weights[primary] - 128.0;
    const double cb = 224.0 * ((primary == 2 ? 1.0 : 0.0) - weights[primary]) / (2.0 * (1.0 - c.kb));
    const double cr = 224.0 * ((primary == 0 ? 1.0 : 0.0) - weights[primary]) / (2.0 * (1.0 - c.kr));
    uint8_t rgb[3];
    OffsetsToRgb8(YuvScale{8, false, c.matrix}, y, cb, cr, rgb);
    for (int channel = 0; channel < 3; ++channel)
      EXPECT_EQ(rgb[channel], channel == primary ? 255 : 0) << "primary " << primary << " channel " << channel;
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, PreviewMatrixTest,
                         ::testing::Values(MatrixCase{"Bt709", 1, 0.2126, 0.0722},
                                           MatrixCase{"Unspecified", 2, 0.2126, 0.0722},
                                           MatrixCase{"Bt601", 6, 0.299, 0.114},
                                           MatrixCase{"Bt2020", 9, 0.2627, 0.0593}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewMatrix, Bt601RedReadAsBt709IsNotPure) {
  // BT.601's red: Y' 81.48, Cb 90.20, Cr 240 in 8-bit studio codes.
  uint8_t rgb[3];
  OffsetsToRgb8(YuvScale{8, false, 1}, 81.481 - 128.0, 90.203 - 128.0, 240.0 - 128.0, rgb);
  EXPECT_NE(rgb[1], 0);  // green leaks in when the matrix is wrong
  OffsetsToRgb8(YuvScale{8, false, 6}, 81.481 - 128.0, 90.203 - 128.0, 240.0 - 128.0, rgb);
  EXPECT_EQ(rgb[0], 255);
  EXPECT_EQ(rgb[1], 0);
  EXPECT_EQ(rgb[2], 0);
}

// Plain digits only, 1 to `most` of them: what every number the user writes
// (keys, sizes, counts, ranges, YUV4MPEG2 header fields) must be.
TEST(Digits, OnlyPlainDigitsWithinTheLength) {
  struct Case {
    const char* text;
    size_t most;
    bool digits;
  };
  const Case cases[] = {
      {"0", 9, true},       {"123456789", 9, true}, {"1234567890", 9, false}, {"", 9, false},
      {"+5", 9, false},     {"-1", 9, false},       {" 5", 9, false},         {"5 ", 9, false},
      {"0x1", 9, false},    {"1e3", 9, false},      {"12.5", 9, false},       {"12", 2, true},
      {"123", 2, false},    {"\xd9\xa1", 9, false},  // an Arabic-Indic one
  };
  for (const Case& c : cases) EXPECT_EQ(AllDigits(c.text, c.most), c.digits) << "'" << c.text << "'";
}

}  // namespace
}  // namespace vandrel::render
