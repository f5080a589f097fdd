// How a clip's samples are laid out and how they are meant to be shown: the
// chroma format, where the chroma samples sit, the bit depth and the colour
// description. The codes of the colour description are those of ITU-T H.273,
// which FFmpeg, zimg and the video codecs use alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vandrel::render {

// The sample depths the renderer reads and writes, in bits.
constexpr int32_t kMinBitDepth = 8;
constexpr int32_t kMaxBitDepth = 16;

// A stored sample: a byte up to 8 bits, a native-endian word above.
constexpr int32_t BytesPerSample(int32_t bit_depth) { return bit_depth > 8 ? 2 : 1; }

enum class Subsampling { k420, k422, k444 };

// H.273's chroma_sample_loc_type, which is also zimg's numbering (FFmpeg's
// AVChromaLocation is one more). "Left" sits on the even luma columns,
// halfway between two lines; "centre" halfway between columns and lines;
// "top-left" on the even columns and lines.
enum class ChromaSiting { kLeft = 0, kCentre = 1, kTopLeft = 2, kTop = 3, kBottomLeft = 4, kBottom = 5 };

// Full range is 0..max for all three components; studio (limited) range is
// 16..235 for luma and 16..240 for chroma at 8 bits, shifted up for more.
// Unknown is treated as studio range.
enum class Range { kUnknown, kStudio, kFull };

// H.273 code points; 2 is "unspecified" for all three.
struct ColourDescription {
  int32_t matrix = 2;
  int32_t primaries = 2;
  int32_t transfer = 2;
  Range range = Range::kUnknown;
};

// What a converted still photo is: BT.709 in studio range.
constexpr ColourDescription kStillColour{1, 1, 1, Range::kStudio};

struct FrameLayout {
  int32_t width = 0;
  int32_t height = 0;
  Subsampling subsampling = Subsampling::k444;
  ChromaSiting siting = ChromaSiting::kCentre;
  int32_t bit_depth = 8;

  int32_t ChromaWidth() const { return subsampling == Subsampling::k444 ? width : (width + 1) / 2; }
  int32_t ChromaHeight() const { return subsampling == Subsampling::k420 ? (height + 1) / 2 : height; }
  int32_t PlaneWidth(int32_t plane) const { return plane == 0 ? width : ChromaWidth(); }
  int32_t PlaneHeight(int32_t plane) const { return plane == 0 ? height : ChromaHeight(); }
};

// "4:2:0", "4:2:2" or "4:4:4", for messages.
inline std::string SubsamplingName(Subsampling subsampling) {
  return subsampling == Subsampling::k420 ? "4:2:0" : subsampling == Subsampling::k422 ? "4:2:2" : "4:4:4";
}

// A ratio of two whole numbers as a format stores it: frames per second
// (30000/1001), or a pixel's width to its height (1/1 for square). Kept as
// given, not reduced, so that it is written out as it was read.
struct Rational {
  int32_t num = 0;
  int32_t den = 0;
  bool Positive() const { return num > 0 && den > 0; }
};

// "num:den", as YUV4MPEG2 and vandrel-edit's page write a ratio.
inline std::string RatioText(const Rational& ratio) {
  return std::to_string(ratio.num) + ":" + std::to_string(ratio.den);
}

// Whether a frame holds two fields, and which is shown first. Mixed and
// unknown are YUV4MPEG2's "Im" and "I?".
enum class FieldOrder { kProgressive, kTopFirst, kBottomFirst, kMixed, kUnknown };

// How a clip's frames are shown, carried from its input to every output:
// when (the rate), as fields or not, and how wide each pixel is.
struct Presentation {
  Rational frame_rate{25, 1};  // what a clip shows at when it says nothing
  FieldOrder fields = FieldOrder::kProgressive;
  // Absent when the input says nothing; 0/0 when it says the aspect is
  // unknown (YUV4MPEG2's A0:0), which an output keeps as it can.
  std::optional<Rational> pixel_aspect;
};

// One plane of samples somewhere in memory: bytes, or native-endian words.
struct PlaneView {
  const void* data = nullptr;
  ptrdiff_t stride = 0;  // bytes from one line to the next
};

}  // namespace vandrel::render
