#include "render/input/open_clip.h"

#include <cstdio>
#include <cstring>

#include "render/base/build_features.h"
#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/formats/image_io.h"
#include "render/input/media_input.h"

namespace vandrel::render {

namespace {

enum class InputKind { kY4m, kPng, kJpeg, kOther };

InputKind Detect(FILE* file) {
  unsigned char head[10] = {};
  std::rewind(file);
  const size_t got = std::fread(head, 1, sizeof(head), file);
  std::rewind(file);
  static const unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0) return InputKind::kY4m;
  if (got >= 8 && std::memcmp(head, kPngSignature, 8) == 0) return InputKind::kPng;
  if (got >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff) return InputKind::kJpeg;
  return InputKind::kOther;
}

}  // namespace

std::unique_ptr<Clip> OpenClip(const std::string& path, const ClipLength& length, bool progress) {
  if (length.stream_frames > 0) {
    // Nothing is detected: that would need a look ahead into a pipe.
    return MakeY4mClip(std::make_unique<InputFile>(path, InputMode::kStream, progress), length.stream_frames);
  }
  const int32_t still_frames = length.still_frames;
  auto input = std::make_unique<InputFile>(path, InputMode::kSeekable, progress);
  const std::string name = input->name();
  if (input->size() == 0) throw RenderError(name + " is empty");
  const InputKind kind = Detect(input->file());
  if (kind == InputKind::kOther) {
    if (!kWithFfmpeg)
      throw RenderError(name + " is not a YUV4MPEG2 stream, a PNG or a JPEG image");
    if (still_frames != 0) throw UsageError("--frames is for still images; " + name + " is not one");
#ifdef VANDREL_FFMPEG
    return OpenMediaClip(std::move(input));
#endif
  }
  if (kind == InputKind::kY4m) {
    if (still_frames != 0) throw UsageError("--frames is for still images; " + name + " is a YUV4MPEG2 stream");
    return MakeY4mClip(std::move(input), 0);
  }
  if (still_frames == 0) throw UsageError(name + " is a still image: give its clip length with --frames N");
  RgbImage image = kind == InputKind::kPng ? DecodePng(input->file(), name) : DecodeJpeg(input->file(), name);
  if (image.alpha_dropped) Note(name + ": its alpha is dropped; the picture is filtered as stored, opaque");
  if (image.from_cmyk) Note(name + " is CMYK: it is converted to R'G'B' without a colour profile");
  if (image.orientation != 1) {
    Note(name + ": its EXIF orientation (" + std::to_string(image.orientation) +
         ") is honoured: the keys, --size and the preview take the picture turned upright, as it is seen");
    image = Upright(image);
  }
  return MakeStillClip(image, still_frames);
}

}  // namespace vandrel::render
