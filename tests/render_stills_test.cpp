// Photos as they are seen, and clear words where a picture is not kept as
// given: EXIF's orientation honoured, CMYK converted, a dropped alpha and a
// stretched crop noted. The fixtures are written here through libjpeg and
// libpng, so the builds without FFmpeg run these too.
#include <gtest/gtest.h>

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include "render_support.h"

namespace vandrel::testing {
namespace {

// An 8-bit R'G'B' picture, R, G, B per pixel.
struct Rgb {
  int width = 0, height = 0;
  std::vector<uint8_t> samples;
  uint8_t* at(int x, int y) { return &samples[(static_cast<size_t>(y) * width + x) * 3]; }
  const uint8_t* at(int x, int y) const { return &samples[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Turned a quarter clockwise.
Rgb Clockwise(const Rgb& in) {
  Rgb out{in.height, in.width, std::vector<uint8_t>(in.samples.size())};
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) std::copy(in.at(x, y), in.at(x, y) + 3, out.at(in.height - 1 - y, x));
  return out;
}

// Mirrored left to right.
Rgb Mirrored(const Rgb& in) {
  Rgb out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) std::copy(in.at(x, y), in.at(x, y) + 3, out.at(in.width - 1 - x, y));
  return out;
}

// A JPEG at full quality with full-resolution chroma; `exif` is an APP1
// marker's content, if any. With `cmyk`, each pixel's R, G, B are stored as
// Adobe's inverted C, M, Y with no black.
void WriteJpeg(const std::string& path, const Rgb& picture, const std::string& exif = "", bool cmyk = false) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(picture.width);
  info.image_height = static_cast<JDIMENSION>(picture.height);
  info.input_components = cmyk ? 4 : 3;
  info.in_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  jpeg_start_compress(&info, TRUE);
  if (!exif.empty())
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()),
                      static_cast<unsigned>(exif.size()));
  std::vector<uint8_t> line(static_cast<size_t>(picture.width) * (cmyk ? 4 : 3));
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x)
      for (int c = 0; c < (cmyk ? 4 : 3); ++c) line[x * (cmyk ? 4 : 3) + c] = c == 3 ? 255 : picture.at(x, y)[c];
    JSAMPROW row = line.data();
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// EXIF holding one tag, the orientation, in big-endian TIFF.
std::string ExifOrientation(int orientation) {
  const unsigned char bytes[] = {'E', 'x', 'i', 'f', 0, 0,
                                 'M', 'M', 0, 42, 0, 0, 0, 8,   // TIFF header, the directory at 8
                                 0, 1,                          // one entry
                                 0x01, 0x12, 0, 3, 0, 0, 0, 1,  // orientation, a SHORT, one of them
                                 0, static_cast<unsigned char>(orientation), 0, 0,
                                 0, 0, 0, 0};                   // no next directory
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

// Six flat 8x8 blocks of distinct colours, 3 across and 2 down: every
// turn and mirror of it is another picture, and JPEG keeps flat blocks.
Rgb Blocks() {
  static const uint8_t kColours[6][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200},
                                         {200, 200, 40}, {40, 200, 200}, {200, 40, 200}};
  Rgb picture{24, 16, std::vector<uint8_t>(24 * 16 * 3)};
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) std::copy(kColours[(y / 8) * 3 + x / 8], kColours[(y / 8) * 3 + x / 8] + 3, picture.at(x, y));
  return picture;
}

// A still rendered to 4:4:4 YUV4MPEG2, as it is: its header and frame.
Y4mParts RenderStill(const ScratchFolder& folder, const std::string& image, const std::string& out,
                     const std::vector<std::string>& more, std::string* err = nullptr) {
  std::vector<std::string> args = {image, folder / out, "--frames", "1", "--444"};
  args.insert(args.end(), more.begin(), more.end());
  const RunResult run = RunRender(args);
  EXPECT_EQ(run.status, 0) << run.err;
  if (err != nullptr) *err = run.err;
  const std::string bytes = ReadFile(folder / out);
  const size_t header_end = bytes.find('\n');
  Y4mParts parts;
  parts.header = bytes.substr(0, header_end);
  if (header_end != std::string::npos && bytes.size() > header_end + 7) parts.frames.push_back(bytes.substr(header_end + 7));
  return parts;
}

// Each sample within `tolerance` of the other's.
::testing::AssertionResult Near(const std::string& a, const std::string& b, int tolerance) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " bytes against " << b.size();
  for (size_t i = 0; i < a.size(); ++i) {
    const int difference = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    if (std::abs(difference) > tolerance)
      return ::testing::AssertionFailure() << "sample " << i << " differs by " << difference;
  }
  return ::testing::AssertionSuccess();
}

// --- EXIF orientation -----------------------------------------------------------

struct OrientationCase {
  int orientation;
  Rgb (*stored)(const Rgb& seen);  // what a camera stores for the picture seen
};
void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.orientation; }

// EXIF's eight orientations, as the turns and mirrors that make the stored
// picture from the one seen.
const OrientationCase kOrientations[] = {
    {1, [](const Rgb& p) { return p; }},
    {2, [](const Rgb& p) { return Mirrored(p); }},
    {3, [](const Rgb& p) { return Clockwise(Clockwise(p)); }},
    {4, [](const Rgb& p) { return Mirrored(Clockwise(Clockwise(p))); }},
    {5, [](const Rgb& p) { return Mirrored(Clockwise(p)); }},
    {6, [](const Rgb& p) { return Clockwise(Clockwise(Clockwise(p))); }},
    {7, [](const Rgb& p) { return Mirrored(Clockwise(Clockwise(Clockwise(p)))); }},
    {8, [](const Rgb& p) { return Clockwise(p); }},
};

class OrientationTest : public ::testing::TestWithParam<OrientationCase> {};

// The photo renders as the picture seen, stored upright; --size and the
// keys take that picture's axes.
TEST_P(OrientationTest, RendersThePictureAsSeen) {
  const OrientationCase& c = GetParam();
  ScratchFolder folder;
  WriteJpeg(folder / "upright.jpg", Blocks());
  WriteJpeg(folder / "tagged.jpg", c.stored(Blocks()), ExifOrientation(c.orientation));
  // The top band of the picture seen, at half its size.
  const std::vector<std::string> job = {"--key", "0:24x8+0+0", "--size", "12x4"};
  const Y4mParts expected = RenderStill(folder, folder / "upright.jpg", "upright.y4m", job);
  std::string err;
  const Y4mParts got = RenderStill(folder, folder / "tagged.jpg", "tagged.y4m", job, &err);
  EXPECT_EQ(got.header, expected.header);
  ASSERT_EQ(got.frames.size(), 1u);
  ASSERT_EQ(expected.frames.size(), 1u);
  EXPECT_TRUE(Near(got.frames[0], expected.frames[0], 3));
  const std::string note = c.orientation == 1 ? ""
                           : "vandrel-render: " + folder / "tagged.jpg" + ": its EXIF orientation (" +
                                 std::to_string(c.orientation) +
                                 ") is honoured: the keys, --size and the preview take the picture turned "
                                 "upright, as it is seen\n";
  EXPECT_EQ(err, note);
}

INSTANTIATE_TEST_SUITE_P(Exif, OrientationTest, ::testing::ValuesIn(kOrientations),
                         [](const auto& info) { return "Orientation" + std::to_string(info.param.orientation); });

// --- CMYK and alpha ---------------------------------------------------------------

// A CMYK JPEG, as Adobe's programs store one, renders as its R'G'B' would.
TEST(StillFormatTest, CmykIsConverted) {
  ScratchFolder folder;
  WriteJpeg(folder / "rgb.jpg", Blocks());
  WriteJpeg(folder / "cmyk.jpg", Blocks(), "", true);
  const Y4mParts expected = RenderStill(folder, folder / "rgb.jpg", "rgb.y4m", {});
  std::string err;
  const Y4mParts got = RenderStill(folder, folder / "cmyk.jpg", "cmyk.y4m", {}, &err);
  ASSERT_EQ(got.frames.size(), 1u);
  ASSERT_EQ(expected.frames.size(), 1u);
  EXPECT_TRUE(Near(got.frames[0], expected.frames[0], 3));
  EXPECT_EQ(err, "vandrel-render: " + folder / "cmyk.jpg" +
                     " is CMYK: it is converted to R'G'B' without a colour profile\n");
}

// A PNG's alpha is dropped with a note; the colours stay as stored.
TEST(StillFormatTest, DroppedAlphaIsNoted) {
  ScratchFolder folder;
  const Rgb picture = Blocks();
  std::vector<uint8_t> rgba;
  for (size_t i = 0; i < picture.samples.size(); i += 3)
    rgba.insert(rgba.end(), {picture.samples[i], picture.samples[i + 1], picture.samples[i + 2],
                             static_cast<uint8_t>(i % 255)});
  for (const bool alpha : {false, true}) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 24;
    image.height = 16;
    image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const std::string path = folder / (alpha ? "alpha.png" : "plain.png");
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, alpha ? rgba.data() : picture.samples.data(), 0, nullptr));
  }
  const Y4mParts expected = RenderStill(folder, folder / "plain.png", "plain.y4m", {});
  std::string err;
  const Y4mParts got = RenderStill(folder, folder / "alpha.png", "alpha.y4m", {}, &err);
  EXPECT_TRUE(got.frames == expected.frames);
  EXPECT_EQ(err, "vandrel-render: " + folder / "alpha.png" +
                     ": its alpha is dropped; the picture is filtered as stored, opaque\n");
}

// --- a stretched crop ---------------------------------------------------------------

struct AspectCase {
  const char* name;
  std::vector<std::string> options;  // for a 40x25 (16:10) photo of 12 frames
  const char* note;                  // "" for none
};
void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class AspectNoteTest : public ::testing::TestWithParam<AspectCase> {};

TEST_P(AspectNoteTest, NamesTheFirstStretchedFrame) {
  const AspectCase& c = GetParam();
  ScratchFolder folder;
  Rgb photo{40, 25, std::vector<uint8_t>(40 * 25 * 3, 90)};
  WriteJpeg(folder / "photo.jpg", photo);
  std::vector<std::string> args = {folder / "photo.jpg", folder / "out.y4m", "--frames", "12"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const RunResult run = RunRender(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, c.note[0] ? "vandrel-render: " + std::string(c.note) + "\n" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Crops, AspectNoteTest,
    ::testing::Values(
        AspectCase{"WholePhotoSquashed", {"--size", "32x18"},
                   "frame 0: the crop's aspect is 1.600 (40x25), the output's 1.778 (32x18); the picture is stretched "
                   "to fit"},
        AspectCase{"SameAspect", {"--size", "16x10"}, ""},
        // 40x22.5 is 16:9 exactly; 1% off it is still no note.
        AspectCase{"CropOfTheOutputsAspect", {"--size", "32x18", "--key", "0:40x22.5+0+1"}, ""},
        AspectCase{"WithinOnePercent", {"--size", "32x18", "--key", "0:40x22.4+0+1"}, ""},
        // From 16:9 at frame 0 to 40x25 at frame 11: frame 1 (40x22.73) is
        // 1% off, frame 2 (40x22.95) more.
        AspectCase{"LaterFrame", {"--size", "32x18", "--key", "0:1.25,1.25,0,0", "--key", "11:0,0,0,0"},
                   "frame 2: the crop's aspect is 1.743 (40x22.95), the output's 1.778 (32x18); the picture is "
                   "stretched to fit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vandrel::testing
