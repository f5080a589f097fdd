// The still-image reader: a PNG or JPEG photo, decoded once and turned
// upright, as a clip of --frames identical frames.
#include <cstring>
#include <string>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/base/picture.h"
#include "render/convert/convert.h"
#include "render/convert/zimg_convert.h"
#include "render/formats/image_io.h"
#include "render/input/readers.h"

namespace vandrel::render {

namespace {

// A clip of `frames` identical frames, BT.709 studio range at the image's
// depth, laid out as RgbOutputLayout says.
class StillClip : public Clip {
 public:
  StillClip(const RgbImage& image, int32_t frames) {
    format_.frame_count = frames;
    format_.layout = RgbOutputLayout(image.width, image.height, image.bit_depth);
    format_.colour = kStillColour;
    format_.presentation.pixel_aspect = Rational{1, 1};
    Picture picture;
    RgbToPicture(image, picture);
    converter_ = MakeStillConverter(picture, image.bit_depth);
  }
  // Every frame is the one picture, converted once.
  void Read(int32_t, SourceFrame&) override {}
  bool ReadsAnyFrame() const override { return true; }
};

bool IsPng(const unsigned char* head, size_t size) {
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return size >= 8 && std::memcmp(head, kPngSignature, 8) == 0;
}

bool IsJpeg(const unsigned char* head, size_t size) {
  return size >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff;
}

bool IsStill(const unsigned char* head, size_t size) { return IsPng(head, size) || IsJpeg(head, size); }

std::unique_ptr<Clip> OpenStill(std::unique_ptr<InputFile> input, const ClipLength& length) {
  const std::string name = input->name();
  if (length.still_frames == 0) throw UsageError(name + " is a still image: give its clip length with --frames N");
  unsigned char head[8] = {};
  std::rewind(input->file());
  const size_t got = std::fread(head, 1, sizeof(head), input->file());
  std::rewind(input->file());
  RgbImage image = IsPng(head, got) ? DecodePng(input->file(), name) : DecodeJpeg(input->file(), name);
  if (image.alpha_dropped) Note(name + ": its alpha is dropped; the picture is filtered as stored, opaque");
  if (image.from_cmyk) Note(name + " is CMYK: it is converted to R'G'B' without a colour profile");
  if (image.orientation != 1) {
    Note(name + ": its EXIF orientation (" + std::to_string(image.orientation) +
         ") is honoured: the keys, --size and the preview take the picture turned upright, as it is seen");
    image = Upright(image);
  }
  return std::make_unique<StillClip>(image, length.still_frames);
}

}  // namespace

const ClipReader kStillReader = {"a PNG or a JPEG image", IsStill, false, OpenStill};

}  // namespace vandrel::render
