/*
 * Opens an input path as a Clip by looking at its first bytes. A YUV4MPEG2 stream becomes a
 * Y4mClip that hands out frames as Y4mReader stores them, a PNG or JPEG is decoded once into a
 * StillClip that repeats it, and any other file goes to the FFmpeg reader when that is built in. A
 * positive --length skips the look and reads the path once as a stream. Each clip fills the
 * inherited format_ and converter_ in its constructor, and --frames is accepted only for still
 * images.
 */
#include "render/input/clip.h"

#include <cstring>

#include "render/convert/zimg_convert.h"
#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/input/media_input.h"

namespace vandrel::render {

namespace {

class Y4mClip : public Clip {
 public:
  // `stream_frames` 0: the input is seekable and its frames are counted.
  Y4mClip(std::unique_ptr<InputFile> input, int32_t stream_frames)
      : input_(std::move(input)),
        reader_(stream_frames > 0 ? Y4mReader(input_->file(), input_->name(), stream_frames)
                                  : Y4mReader(input_->file(), input_->size(), input_->name())) {
    const Y4mFormat& stream = reader_.format();
    if (stream.interlace != "p" && stream.interlace != "?")
      Note(input_->name() + " is interlaced (I" + stream.interlace +
           "); it is filtered as whole frames, both fields together");
    format_.width = stream.width;
    format_.height = stream.height;
    format_.frame_count = reader_.frame_count();
    format_.bit_depth = stream.bit_depth;
    format_.layout = stream.Layout();
    format_.colour.range = stream.ColourRange();
    format_.stream = stream;
    converter_ = MakeStoredConverter(stream.Layout());
  }
  // frame.stored points into frame.bytes, so it stays valid only while that buffer is neither
  // resized nor freed.
  void Read(int32_t index, SourceFrame& frame) override { frame.stored = reader_.ReadFrame(index, frame.bytes); }
  bool ReadsAnyFrame() const override { return reader_.ReadsAnyFrame(); }

 private:
  // Declared before reader_, so it is constructed first and its file is open when the reader's
  // constructor reads the header; the reader keeps only the FILE pointer.
  std::unique_ptr<InputFile> input_;
  Y4mReader reader_;
};

class StillClip : public Clip {
 public:
  StillClip(const RgbImage& image, int32_t frames) {
    format_.width = image.width;
    format_.height = image.height;
    format_.frame_count = frames;
    format_.bit_depth = image.bit_depth;
    format_.layout = RgbOutputLayout(image.width, image.height, image.bit_depth);
    format_.colour = kStillColour;
    // Only the rate, interlacing and aspect of `stream` are carried over;
    // the layout above is the one place that says size, chroma and depth.
    format_.stream.pixel_aspect = "1:1";
    Picture picture;
    RgbToPicture(image, picture);
    converter_ = MakeStillConverter(picture, image.bit_depth);
  }
  // Every frame is the one picture, converted once.
  void Read(int32_t, SourceFrame&) override {}
  // Read touches nothing, so calls from several threads, in any order, cannot clash.
  bool ReadsAnyFrame() const override { return true; }
};

enum class InputKind { kY4m, kPng, kJpeg, kOther };

// Rewinds before and after the read, so the reader chosen next starts at the header. A file
// shorter than a signature is kOther: a 2-byte file gives got 2, and no test passes.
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
    return std::make_unique<Y4mClip>(std::make_unique<InputFile>(path, InputMode::kStream, progress),
                                     length.stream_frames);
  }
  const int32_t still_frames = length.still_frames;
  auto input = std::make_unique<InputFile>(path, InputMode::kSeekable, progress);
  const std::string name = input->name();
  // Caught before Detect, which would otherwise report an empty file as an unknown format.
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
    return std::make_unique<Y4mClip>(std::move(input), 0);
  }
  // From here on, kind is kPng or kJpeg, and the clip's length can only come from --frames.
  if (still_frames == 0) throw UsageError(name + " is a still image: give its clip length with --frames N");
  const RgbImage image =
      kind == InputKind::kPng ? DecodePng(input->file(), name) : DecodeJpeg(input->file(), name);
  return MakeStillClip(image, still_frames);
}

std::unique_ptr<Clip> MakeStillClip(const RgbImage& image, int32_t frames) {
  return std::make_unique<StillClip>(image, frames);
}

}  // namespace vandrel::render
