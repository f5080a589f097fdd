// What the FFmpeg reader and writer share: reading an input file through its
// descriptor, messages from FFmpeg's error codes, and owners for FFmpeg's
// objects.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "render/base/files.h"
#include "render/base/video_format.h"

namespace vandrel::render {

std::string AvErrorText(int code);

// FFmpeg's codes for chroma siting and colour range, each translated both
// ways through its one table. FFmpeg's unspecified has no row: it is the
// absence of a siting, and Range::kUnknown.
struct AvSiting {
  ChromaSiting siting;
  AVChromaLocation av;
};
inline constexpr AvSiting kAvSitings[] = {
    {ChromaSiting::kLeft, AVCHROMA_LOC_LEFT},       {ChromaSiting::kCentre, AVCHROMA_LOC_CENTER},
    {ChromaSiting::kTopLeft, AVCHROMA_LOC_TOPLEFT}, {ChromaSiting::kTop, AVCHROMA_LOC_TOP},
    {ChromaSiting::kBottomLeft, AVCHROMA_LOC_BOTTOMLEFT}, {ChromaSiting::kBottom, AVCHROMA_LOC_BOTTOM},
};
struct AvRange {
  Range range;
  AVColorRange av;
};
inline constexpr AvRange kAvRanges[] = {
    {Range::kUnknown, AVCOL_RANGE_UNSPECIFIED},
    {Range::kStudio, AVCOL_RANGE_MPEG},
    {Range::kFull, AVCOL_RANGE_JPEG},
};

inline AVChromaLocation AvChromaLocationOf(ChromaSiting siting) {
  for (const AvSiting& row : kAvSitings)
    if (row.siting == siting) return row.av;
  return AVCHROMA_LOC_UNSPECIFIED;
}
// False when FFmpeg's location is unspecified (or unknown to the table).
inline bool SitingOfAv(AVChromaLocation location, ChromaSiting& siting) {
  for (const AvSiting& row : kAvSitings) {
    if (row.av == location) {
      siting = row.siting;
      return true;
    }
  }
  return false;
}
inline AVColorRange AvColourRangeOf(Range range) {
  for (const AvRange& row : kAvRanges)
    if (row.range == range) return row.av;
  return AVCOL_RANGE_UNSPECIFIED;
}
inline Range RangeOfAv(AVColorRange range) {
  for (const AvRange& row : kAvRanges)
    if (row.av == range) return row.range;
  return Range::kUnknown;
}

// FFmpeg logs nothing: what goes wrong is reported in vandrel-render's own
// one line.
void QuietFfmpeg();

struct AvPacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct AvFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvCodecFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using AvPacket = std::unique_ptr<AVPacket, AvPacketFree>;
using AvFrame = std::unique_ptr<AVFrame, AvFrameFree>;
using AvCodec = std::unique_ptr<AVCodecContext, AvCodecFree>;

AvPacket MakePacket();
AvFrame MakeFrame();

// One demuxer over an input file. It reads with pread at a position of its
// own, so several demuxers can read one file side by side (the frames and,
// for the output, the audio). No file name is handed to FFmpeg: formats are
// recognised by their content, not by an extension.
class Demuxer {
 public:
  // Throws RenderError naming the file when FFmpeg cannot read it.
  explicit Demuxer(const InputFile& input);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  AVFormatContext* context() const { return context_; }
  // The best stream of the type, -1 when there is none. Cover pictures are
  // not video.
  int BestStream(AVMediaType type) const;
  // The next packet of any stream; false at the end. Throws RenderError.
  bool Read(AVPacket* packet);

 private:
  void Close();
  static int ReadBytes(void* opaque, uint8_t* buffer, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const InputFile& input_;
  int64_t position_ = 0;
  AVIOContext* io_ = nullptr;
  AVFormatContext* context_ = nullptr;
};

}  // namespace vandrel::render
