#include "render/input/clip.h"

#include "render/convert/stored_converter.h"
#include "render/convert/zimg_convert.h"
#include "render/base/errors.h"
#include "render/base/files.h"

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
    format_.frame_count = reader_.frame_count();
    format_.layout = stream.Layout();
    format_.colour.range = stream.range;
    format_.stream = stream;
    converter_ = MakeStoredConverter(stream.Layout());
  }
  void Read(int32_t index, SourceFrame& frame) override { frame.stored = reader_.ReadFrame(index, frame.bytes); }
  bool ReadsAnyFrame() const override { return reader_.ReadsAnyFrame(); }

 private:
  std::unique_ptr<InputFile> input_;
  Y4mReader reader_;
};

class StillClip : public Clip {
 public:
  StillClip(const RgbImage& image, int32_t frames) {
    format_.frame_count = frames;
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
  bool ReadsAnyFrame() const override { return true; }
};

}  // namespace

std::unique_ptr<Clip> MakeY4mClip(std::unique_ptr<InputFile> input, int32_t stream_frames) {
  return std::make_unique<Y4mClip>(std::move(input), stream_frames);
}

std::unique_ptr<Clip> MakeStillClip(const RgbImage& image, int32_t frames) {
  return std::make_unique<StillClip>(image, frames);
}

}  // namespace vandrel::render
