// The YUV4MPEG2 reader: a file whose frames are found and counted first, or
// a stream of --length frames read once, front to back.
#include <cstring>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/convert/stored_converter.h"
#include "render/formats/y4m.h"
#include "render/input/readers.h"

namespace vandrel::render {

namespace {

// input_ is declared before reader_, so it is built first and reader_ can be given input_->file()
// in the initialiser list; it is also destroyed after reader_.
class Y4mClip : public Clip {
 public:
  // `stream_frames` 0: the input is seekable and its frames are counted.
  Y4mClip(std::unique_ptr<InputFile> input, int32_t stream_frames)
      : input_(std::move(input)),
        reader_(stream_frames > 0 ? Y4mReader(input_->file(), input_->name(), stream_frames)
                                  : Y4mReader(input_->file(), input_->size(), input_->name())) {
    const Y4mFormat& stream = reader_.format();
    const FieldOrder fields = stream.presentation.fields;
    // Only a known interlaced order gets a note; progressive and unknown field orders pass without
    // a message.
    if (fields != FieldOrder::kProgressive && fields != FieldOrder::kUnknown)
      Note(input_->name() + " is interlaced (I" + Y4mInterlaceTag(fields) +
           "); it is filtered as whole frames, both fields together");
    format_.frame_count = reader_.frame_count();
    format_.layout = stream.Layout();
    format_.colour.range = stream.range;
    format_.presentation = stream.presentation;
    converter_ = MakeStoredConverter(stream.Layout());
  }
  // The reader fills frame.bytes, and frame.stored takes whatever ReadFrame returns for that
  // index.
  void Read(int32_t index, SourceFrame& frame) override { frame.stored = reader_.ReadFrame(index, frame.bytes); }
  bool ReadsAnyFrame() const override { return reader_.ReadsAnyFrame(); }

 private:
  std::unique_ptr<InputFile> input_;
  Y4mReader reader_;
};

// Files shorter than the nine-byte tag never match; kHeadBytes is 16, so the head that OpenClip
// passes is long enough.
bool IsY4m(const unsigned char* head, size_t size) { return size >= 9 && std::memcmp(head, "YUV4MPEG2", 9) == 0; }

std::unique_ptr<Clip> OpenY4m(std::unique_ptr<InputFile> input, const ClipLength& length) {
  if (length.still_frames != 0)
    throw UsageError("--frames is for still images; " + input->name() + " is a YUV4MPEG2 stream");
  return std::make_unique<Y4mClip>(std::move(input), length.stream_frames);
}

}  // namespace

// reads_streams is true here and false for the other readers in the table, so OpenClip sends every
// --length input to this reader.
const ClipReader kY4mReader = {"a YUV4MPEG2 stream", IsY4m, true, OpenY4m};

}  // namespace vandrel::render
