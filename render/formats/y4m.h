// YUV4MPEG2 streams: 4:2:0 (every C420 variant), 4:2:2 and 4:4:4, at 8 bits
// and at 9 to 16 bits (the pNN tags), in and out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/base/frame_bytes.h"
#include "render/base/picture.h"
#include "render/base/planar_frame.h"
#include "render/base/video_format.h"

namespace vandrel::render {

// Frames larger than this on either side are refused, so that a malformed
// header cannot ask for gigabytes of frame buffers.
constexpr int32_t kMaxExtent = 8192;

struct Y4mFormat {
  int32_t width = 0;
  int32_t height = 0;
  Subsampling subsampling = Subsampling::k420;
  // Where the C tag sites chroma: centred for C420jpeg (and plain C420) and
  // C444, left for C422 and C420mpeg2, top-left for C420paldv.
  ChromaSiting siting = ChromaSiting::kCentre;
  int32_t bit_depth = 8;
  // The F, I and A tags; "I?" is FieldOrder::kUnknown.
  Presentation presentation;
  Range range = Range::kUnknown;  // from XCOLORRANGE; unknown when absent or unrecognised

  int32_t ChromaWidth() const;
  int32_t ChromaHeight() const;
  int32_t SampleBytes() const { return BytesPerSample(bit_depth); }
  // A frame's planes, packed, without the "FRAME" line.
  int64_t FrameBytes() const;
  FrameLayout Layout() const;
};

// The header line without its "YUV4MPEG2" and newline. `name` is used in
// messages. Throws RenderError.
Y4mFormat ParseY4mParameters(const std::string& parameters, const std::string& name);

// The header of a stream of frames in `layout`, shown as `presentation`
// says (an unknown field order is written as progressive, an absent aspect
// as no tag), with the range when it is known. The chroma siting goes into
// the colourspace tag where one exists for it (8-bit 4:2:0 only); the rest
// of the colour description has no place in the format.
std::string Y4mHeader(const Presentation& presentation, const FrameLayout& layout, Range range);

// The I tag's letter for a field order: p, t, b, m or ?.
char Y4mInterlaceTag(FieldOrder fields);

// A stored frame's bytes (FrameBytes() of them) as three planes of samples;
// words above the depth's range are clamped.
void UnpackY4mPlanes(const Y4mFormat& format, const uint8_t* bytes, std::vector<uint16_t> planes[3]);

class Y4mReader {
 public:
  // Reads the header and finds every frame, checking that each is complete;
  // the file must be seekable.
  Y4mReader(FILE* file, int64_t file_size, std::string name);
  // Reads the header of a stream that is read once, front to back, and
  // holds `frames` frames as the user says: fewer is an error when the
  // stream ends, more gives a note and the rest is not read.
  Y4mReader(FILE* file, std::string name, int32_t frames);
  ~Y4mReader();
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;
  const Y4mFormat& format() const { return format_; }
  int32_t frame_count() const { return frame_count_; }
  // Frame `index`'s planes as stored, FrameBytes() of them, read into
  // `bytes`; returns bytes.data().
  // A stream's frames must be asked for in ascending order; a file's may be
  // read in any order, on several threads at once.
  const uint8_t* ReadFrame(int32_t index, FrameBytes& bytes);
  bool ReadsAnyFrame() const { return !stream_; }

 private:
  void ReadHeader();
  std::string ReadLine(const char* what);
  // A stream's next frame into `bytes`, sized for it.
  void ReadNext(FrameBytes& bytes);
  FILE* file_;
  bool stream_ = false;
  std::string name_;
  Y4mFormat format_;
  int32_t frame_count_ = 0;
  int32_t next_frame_ = 0;             // a stream's next frame
  std::vector<int64_t> frame_starts_;  // a file's frames: where each one's planes start
};

// The line that starts every frame of a stream, and a frame's size in the
// stream: that line, then the planes packed.
constexpr char kY4mFrameLine[] = "FRAME\n";
constexpr size_t kY4mFrameLineBytes = sizeof(kY4mFrameLine) - 1;
int64_t Y4mFrameBytes(const FrameLayout& layout);

// A frame as a stream stores it, in order, as runs of bytes that each lie
// back to back in memory: the "FRAME" line, then the planes' lines (lines
// and planes that follow one another in memory make one run, so a packed
// frame is one). `take(data, size)` is called with each run.
template <class Take>
void ForEachY4mRun(const PlanarFrame& frame, Take&& take) {
  take(kY4mFrameLine, kY4mFrameLineBytes);
  const uint8_t* run = nullptr;
  size_t run_bytes = 0;
  for (int32_t p = 0; p < 3; ++p) {
    const size_t line = frame.LineBytes(p);
    for (int32_t y = 0; y < frame.layout.PlaneHeight(p); ++y) {
      const uint8_t* at = frame.planes[p] + y * frame.strides[p];
      if (run != nullptr && run + run_bytes == at) {
        run_bytes += line;
        continue;
      }
      if (run != nullptr) take(run, run_bytes);
      run = at;
      run_bytes = line;
    }
  }
  if (run != nullptr) take(run, run_bytes);
}

// Lays out one 4:4:4 frame of samples as the stream stores its planes after
// the "FRAME" line.
void PackY4mPlanes(const SampleFrame& frame, int32_t bit_depth, FrameBytes& bytes);

}  // namespace vandrel::render
