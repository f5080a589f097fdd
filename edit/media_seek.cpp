#include "edit/media_seek.h"

#include <algorithm>
#include <vector>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/formats/media_common.h"
#include "render/input/decoded_frame.h"

namespace vandrel::edit {

namespace {

using render::AvFrame;
using render::AvPacket;

class Seeker : public MediaSeeker {
 public:
  explicit Seeker(const std::string& path) : input_(path, render::InputMode::kSeekable, false), demuxer_(input_) {}

  // Indexes the packets; false when frames cannot be found by their times.
  bool Index(int32_t frame_count) {
    render::Demuxer scan(input_);
    stream_ = scan.BestStream(AVMEDIA_TYPE_VIDEO);
    if (stream_ < 0) return false;
    AvPacket packet = render::MakePacket();
    struct Entry {
      int64_t pts;
      bool key;
    };
    std::vector<Entry> entries;
    while (scan.Read(packet.get())) {
      if (packet->stream_index == stream_) {
        if (packet->pts == AV_NOPTS_VALUE) return false;
        entries.push_back({packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
      }
      av_packet_unref(packet.get());
    }
    if (static_cast<int64_t>(entries.size()) != frame_count || entries.empty() || !entries.front().key) return false;
    // Frame n is the n-th time; its keyframe the last key packet at or
    // before it in time.
    for (const Entry& entry : entries) times_.push_back(entry.pts);
    std::sort(times_.begin(), times_.end());
    if (std::adjacent_find(times_.begin(), times_.end()) != times_.end()) return false;
    keyframe_of_.assign(times_.size(), 0);
    // A keyframe is sought by its presentation time: the demuxer goes to
    // the last keyframe whose time in its index (a decode time, at most
    // the presentation time) is not later, which is this one.
    std::vector<std::pair<int32_t, int64_t>> keys;  // (frame, presentation time)
    for (const Entry& entry : entries)
      if (entry.key) keys.push_back({FrameOf(entry.pts), entry.pts});
    std::sort(keys.begin(), keys.end());
    size_t k = 0;
    for (int32_t frame = 0; frame < static_cast<int32_t>(times_.size()); ++frame) {
      while (k + 1 < keys.size() && keys[k + 1].first <= frame) ++k;
      keyframe_of_[frame] = keys[k].first;
    }
    for (const auto& key : keys) seek_time_.push_back(key);

    const AVCodecParameters* parameters = demuxer_.context()->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr) return false;
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), parameters) < 0) return false;
    decoder_->thread_count = 0;
    if (avcodec_open2(decoder_.get(), codec, nullptr) < 0) return false;
    width_ = parameters->width;
    height_ = parameters->height;
    format_ = parameters->format;
    packet_ = render::MakePacket();
    frame_ = render::MakeFrame();
    return true;
  }

  int32_t next() const override { return next_; }
  int32_t KeyframeOf(int32_t index) const override { return keyframe_of_[index]; }

  bool Read(int32_t index, render::SourceFrame& frame, const std::function<bool(int32_t)>& wanted,
            const std::function<void(int32_t, std::shared_ptr<render::SourceFrame>)>& keep) override {
    // Decoding on from where the decoder stands reaches the frame sooner
    // than a seek when no keyframe lies between.
    if (index < next_ || keyframe_of_[index] > next_) Seek(keyframe_of_[index]);
    for (;;) {
      AVFrame* decoded = Decode(index, wanted);
      // Anything unforeseen is left to the clip's own reading, and the
      // next read here seeks afresh.
      next_ = INT32_MAX;
      if (decoded == nullptr || decoded->width != width_ || decoded->height != height_ || decoded->format != format_)
        return false;
      const int64_t time = decoded->best_effort_timestamp;
      const auto at = std::lower_bound(times_.begin(), times_.end(), time);
      if (at == times_.end() || *at != time) return false;
      const int32_t got = static_cast<int32_t>(at - times_.begin());
      if (got > index) return false;
      next_ = got + 1;
      if (got == index) {
        render::ReferenceDecoded(*decoded, frame);
        return true;
      }
      if (wanted(got)) {
        auto early = std::make_shared<render::SourceFrame>();
        early->index = got;
        render::ReferenceDecoded(*decoded, *early);
        keep(got, std::move(early));
      }
    }
  }

 private:
  int32_t FrameOf(int64_t time) const {
    return static_cast<int32_t>(std::lower_bound(times_.begin(), times_.end(), time) - times_.begin());
  }

  void Seek(int32_t keyframe) {
    const auto key = std::lower_bound(seek_time_.begin(), seek_time_.end(), std::make_pair(keyframe, INT64_MIN));
    av_seek_frame(demuxer_.context(), stream_, key->second, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder_.get());
    draining_ = false;
    next_ = keyframe;
  }

  // The next frame out of the decoder, or null at the end or on an error.
  // On the way to frame `index`, a frame before it that `wanted` turns
  // down is not decoded if nothing refers to it.
  AVFrame* Decode(int32_t index, const std::function<bool(int32_t)>& wanted) {
    for (;;) {
      av_frame_unref(frame_.get());
      const int result = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (result == 0) return frame_.get();
      if (result != AVERROR(EAGAIN) || draining_) return nullptr;
      bool sent = false;
      while (!sent) {
        if (!demuxer_.Read(packet_.get())) {
          avcodec_send_packet(decoder_.get(), nullptr);
          draining_ = true;
          break;
        }
        if (packet_->stream_index == stream_) {
          // Frames from the one sought on are decoded whole whatever they
          // are: the next reads go on from there.
          const int32_t frame = FrameOf(packet_->pts);
          decoder_->skip_frame = frame < index && !wanted(frame) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
          if (avcodec_send_packet(decoder_.get(), packet_.get()) < 0) {
            av_packet_unref(packet_.get());
            return nullptr;
          }
          sent = true;
        }
        av_packet_unref(packet_.get());
      }
    }
  }

  render::InputFile input_;
  render::Demuxer demuxer_;
  int stream_ = -1;
  render::AvCodec decoder_;
  AvPacket packet_;
  AvFrame frame_;
  std::vector<int64_t> times_;         // presentation times, ascending: frame n has times_[n]
  std::vector<int32_t> keyframe_of_;   // per frame, the keyframe its decoding starts at
  std::vector<std::pair<int32_t, int64_t>> seek_time_;  // (keyframe, presentation time), ascending
  int width_ = 0, height_ = 0, format_ = -1;  // what every frame must be, as the clip's reader demands
  int32_t next_ = 0;
  bool draining_ = false;
};

}  // namespace

std::unique_ptr<MediaSeeker> MediaSeeker::Open(const std::string& path, int32_t frame_count) {
  try {
    auto seeker = std::make_unique<Seeker>(path);
    if (!seeker->Index(frame_count)) return nullptr;
    return seeker;
  } catch (const render::RenderError&) {
    return nullptr;
  }
}

}  // namespace vandrel::edit
