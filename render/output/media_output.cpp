// The FFmpeg writer: H.264 (libx264) or FFV1 frames, muxed into Matroska,
// MP4 or QuickTime through the output file, with the input's audio copied
// packet for packet.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "render/base/errors.h"
#include "render/output/codecs.h"
#include "render/output/frame_writer.h"
#include "render/formats/media_common.h"
#include "render/formats/media_library.h"
#include "render/formats/pixel_formats.h"

namespace vandrel::render {

namespace {

constexpr int kIoBufferBytes = 1 << 16;

// FFmpeg's muxer for each container but YUV4MPEG2.
const char* MuxerFor(OutputKind kind) {
  switch (kind) {
    case OutputKind::kMatroska: return "matroska";
    case OutputKind::kMp4: return "mp4";
    case OutputKind::kMov: return "mov";
    case OutputKind::kY4m: break;
  }
  throw std::logic_error("YUV4MPEG2 has no muxer here");
}

// `ratio`, or `otherwise` when it is absent or either number is not above 0.
AVRational AvRationalOf(const std::optional<Rational>& ratio, AVRational otherwise) {
  return ratio && ratio->Positive() ? AVRational{ratio->num, ratio->den} : otherwise;
}

std::string LayoutName(const FrameLayout& layout) {
  return SubsamplingName(layout.subsampling) + " at " + std::to_string(layout.bit_depth) + " bits";
}

AVPixelFormat PixelFormatFor(const FrameLayout& layout) {
  const char* const name = PixelFormatNameOf(layout.subsampling, layout.bit_depth);
  return name == nullptr ? AV_PIX_FMT_NONE : av_get_pix_fmt(name);
}

// H.264 subsamples chroma by whole pairs of pixels: 4:2:0 needs an even
// width and height, 4:2:2 an even width. libx264 would fail only when it
// starts, with a generic error; this says what to give instead.
void CheckEvenSize(const FrameLayout& layout) {
  const bool even_width = layout.width % 2 == 0;
  const bool even_height = layout.height % 2 == 0 || layout.subsampling == Subsampling::k422;
  if (layout.subsampling == Subsampling::k444 || (even_width && even_height)) return;
  const int32_t width = layout.width - (even_width ? 0 : 1);
  const int32_t height = layout.height - (even_height ? 0 : 1);
  const bool both = layout.subsampling == Subsampling::k420;
  throw RenderError("H.264 " + SubsamplingName(layout.subsampling) + " needs an even width" +
                    (both ? " and height" : "") + ", not " + std::to_string(layout.width) + "x" +
                    std::to_string(layout.height) + ": give --size " + std::to_string(width) + "x" +
                    std::to_string(height) + ", or --pix-fmt " +
                    PixelFormatNameOf(Subsampling::k444, layout.bit_depth) + ", or write .y4m");
}

bool EncoderTakes(const AVCodec* codec, AVPixelFormat format) {
  if (format == AV_PIX_FMT_NONE) return false;
  if (codec->pix_fmts == nullptr) return true;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

// The muxer and the I/O context it writes through, freed together.
struct Muxer {
  AVFormatContext* context = nullptr;
  AVIOContext* io = nullptr;
  ~Muxer() {
    avformat_free_context(context);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

class MediaWriter : public FrameWriter {
 public:
  MediaWriter(const OutputSettings& settings, const ClipFormat& format, const InputFile* audio, const FrameTimes* times,
              OutputFile& out)
      : settings_(settings), start_microseconds_(format.start_microseconds), times_(times), out_(out) {
    QuietFfmpeg();
    const char* muxer_name = MuxerFor(settings.kind);
    const CodecRow& row = CodecFor(settings.codec);
    const AVCodec* codec = avcodec_find_encoder_by_name(row.encoder);
    if (codec == nullptr) throw RenderError(std::string("this FFmpeg has no ") + row.encoder + " encoder");
    const AVPixelFormat pixel_format = PixelFormatFor(settings.layout);
    if (!EncoderTakes(codec, pixel_format))
      throw RenderError(std::string(row.name) + " cannot hold " + LayoutName(settings.layout) +
                        (settings.codec == Codec::kH264
                             ? std::string("; give --pix-fmt ") + PixelFormatNameOf(settings.layout.subsampling, 8) +
                                   " or " + PixelFormatNameOf(settings.layout.subsampling, 10) + ", or use .y4m, or "
                                   ".mkv with --lossless"
                             : row.instead));
    if (settings.codec == Codec::kH264) CheckEvenSize(settings.layout);

    if (avformat_alloc_output_context2(&owned_.context, nullptr, muxer_name, nullptr) < 0 ||
        owned_.context == nullptr)
      throw RenderError(std::string("this FFmpeg has no ") + muxer_name + " muxer");
    muxer_ = owned_.context;
    // Written in place, the output may be a pipe: MP4 and QuickTime then
    // go in fragments, Matroska as it is.
    seekable_ = !out_.in_place() || lseek(out_.descriptor(), 0, SEEK_CUR) >= 0;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) throw std::bad_alloc();
    owned_.io = avio_alloc_context(buffer, kIoBufferBytes, 1, this, nullptr, &MediaWriter::WriteBytes,
                                   seekable_ ? &MediaWriter::Seek : nullptr);
    io_ = owned_.io;
    if (io_ == nullptr) {
      av_free(buffer);
      throw std::bad_alloc();
    }
    io_->seekable = seekable_ ? AVIO_SEEKABLE_NORMAL : 0;
    muxer_->pb = io_;
    muxer_->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVRational rate = AvRationalOf(format.presentation.frame_rate, {25, 1});
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    AVCodecContext* e = encoder_.get();
    e->width = settings.layout.width;
    e->height = settings.layout.height;
    e->pix_fmt = pixel_format;
    // A video file's frames keep their own times, in its clock, so a clip
    // of varying rate stays so and its audio stays with it; others come at
    // the rate.
    const bool own_times = format.time_base.den > 0;
    e->time_base = own_times ? AVRational{format.time_base.num, format.time_base.den} : av_inv_q(rate);
    e->framerate = rate;
    // Square pixels unless the input gives an aspect it knows.
    const AVRational aspect = AvRationalOf(format.presentation.pixel_aspect, {1, 1});
    e->sample_aspect_ratio = aspect;
    e->color_range = AvColourRangeOf(settings.colour.range);
    e->colorspace = static_cast<AVColorSpace>(settings.colour.matrix);
    e->color_primaries = static_cast<AVColorPrimaries>(settings.colour.primaries);
    e->color_trc = static_cast<AVColorTransferCharacteristic>(settings.colour.transfer);
    if (settings.layout.subsampling != Subsampling::k444)
      e->chroma_sample_location = AvChromaLocationOf(settings.layout.siting);
    const FieldOrder fields = format.presentation.fields;
    e->field_order = fields == FieldOrder::kTopFirst      ? AV_FIELD_TT
                     : fields == FieldOrder::kBottomFirst ? AV_FIELD_BB
                                                          : AV_FIELD_PROGRESSIVE;
    e->thread_count = 0;
    if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    for (const auto& option : row.options) av_dict_set(&options, option[0], option[1], 0);
    int result = avcodec_open2(e, codec, &options);
    av_dict_free(&options);
    if (result < 0) throw RenderError(std::string("cannot start the ") + row.encoder + " encoder: " + AvErrorText(result));

    video_ = avformat_new_stream(muxer_, nullptr);
    if (video_ == nullptr) throw std::bad_alloc();
    result = avcodec_parameters_from_context(video_->codecpar, e);
    if (result < 0) throw RenderError("cannot set up " + out_.name() + ": " + AvErrorText(result));
    // The input's clock where it has one; the muxer may round it to its own.
    video_->time_base = own_times ? AVRational{format.time_base.num, format.time_base.den} : e->time_base;
    video_->avg_frame_rate = rate;
    video_->sample_aspect_ratio = aspect;
    if (format.display_matrix.size() == 9) {
      uint8_t* const matrix = av_stream_new_side_data(video_, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
      if (matrix == nullptr) throw std::bad_alloc();
      std::memcpy(matrix, format.display_matrix.data(), 9 * sizeof(int32_t));
    }
    video_shift_ = av_rescale_q(format.start_microseconds, AV_TIME_BASE_Q, e->time_base);

    if (audio) OpenAudio(*audio, format.audio);

    AVDictionary* muxer_options = nullptr;
    if (!seekable_ && settings.kind != OutputKind::kMatroska)
      av_dict_set(&muxer_options, "movflags", "frag_keyframe+empty_moov", 0);
    result = avformat_write_header(muxer_, &muxer_options);
    av_dict_free(&muxer_options);
    Check(result, "cannot write");
    packet_ = MakePacket();
    frame_ = MakeFrame();
  }

  bool Encodes() const override { return true; }

  void Write(const PlanarFrame& frame) override {
    const FrameLayout& layout = settings_.layout;
    AVFrame* f = frame_.get();
    av_frame_unref(f);
    f->format = encoder_->pix_fmt;
    f->width = layout.width;
    f->height = layout.height;
    Check(av_frame_get_buffer(f, 0), "cannot encode a frame for");
    // A copy in buffers of the frame's own: a frame-threaded encoder keeps
    // what it is sent past this call, and the planes' bytes are reused for
    // the next frame as soon as this returns. Words above 8 bits are
    // little-endian, as the pixel format has them.
    const uint8_t* planes[4] = {frame.planes[0], frame.planes[1], frame.planes[2], nullptr};
    const int strides[4] = {static_cast<int>(frame.strides[0]), static_cast<int>(frame.strides[1]),
                            static_cast<int>(frame.strides[2]), 0};
    av_image_copy(f->data, f->linesize, planes, strides, encoder_->pix_fmt, layout.width, layout.height);
    // A range's frames keep their times in the clip.
    const int32_t index = settings_.first_frame + static_cast<int32_t>(frames_++);
    FrameTime time;
    if (times_ != nullptr && times_->TimeOf(index, time)) {
      f->pts = time.pts - video_shift_;
    } else {
      f->pts = index;
      time.duration = 1;
    }
    if (frames_ == 1) video_start_ = f->pts;
    video_end_ = std::max(video_end_, f->pts + time.duration);
    // libx264 gives its packets no length; the muxers take the frame's.
    durations_[f->pts] = time.duration;
    Check(avcodec_send_frame(encoder_.get(), f), "cannot encode a frame for");
    Drain();
    CopyAudio(false);
  }

  void Finish() override {
    Check(avcodec_send_frame(encoder_.get(), nullptr), "cannot encode a frame for");
    Drain();
    CopyAudio(settings_.to_the_end);
    Check(av_write_trailer(muxer_), "cannot write");
    avio_flush(io_);
    RethrowIoError();
    out_.Commit();
  }

 private:
  void OpenAudio(const InputFile& file, const std::string& codec_name) {
    audio_input_ = std::make_unique<Demuxer>(file);
    audio_in_ = audio_input_->BestStream(AVMEDIA_TYPE_AUDIO);
    const AVStream* in = audio_input_->context()->streams[audio_in_];
    if (avformat_query_codec(muxer_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      Note("the " + codec_name + " audio is dropped: " + out_.name() + " cannot hold it");
      audio_input_.reset();
      return;
    }
    audio_ = avformat_new_stream(muxer_, nullptr);
    if (audio_ == nullptr) throw std::bad_alloc();
    Check(avcodec_parameters_copy(audio_->codecpar, in->codecpar), "cannot set up");
    audio_->codecpar->codec_tag = 0;
    audio_->time_base = in->time_base;
    audio_shift_ = av_rescale_q(start_microseconds_, AV_TIME_BASE_Q, in->time_base);
    audio_packet_ = MakePacket();
  }

  // Audio packets up to the end of the frames written so far, or all that
  // are left; for a part of the clip, none that ends before its first frame.
  void CopyAudio(bool all) {
    if (!audio_input_) return;
    const AVStream* in = audio_input_->context()->streams[audio_in_];
    for (;;) {
      if (!audio_pending_) {
        if (!audio_input_->Read(audio_packet_.get())) {
          audio_input_.reset();
          return;
        }
        if (audio_packet_->stream_index != audio_in_) {
          av_packet_unref(audio_packet_.get());
          continue;
        }
        audio_pending_ = true;
      }
      // Shifted as the video is, so that both start together.
      if (audio_packet_->pts != AV_NOPTS_VALUE) audio_packet_->pts -= audio_shift_;
      if (audio_packet_->dts != AV_NOPTS_VALUE) audio_packet_->dts -= audio_shift_;
      const int64_t at = audio_packet_->dts != AV_NOPTS_VALUE ? audio_packet_->dts : audio_packet_->pts;
      if (!all && at != AV_NOPTS_VALUE && av_compare_ts(at, in->time_base, video_end_, encoder_->time_base) > 0) {
        UnshiftAudio();  // read again on the next call
        return;
      }
      if (settings_.first_frame > 0 && at != AV_NOPTS_VALUE &&
          av_compare_ts(at + audio_packet_->duration, in->time_base, video_start_, encoder_->time_base) <= 0) {
        av_packet_unref(audio_packet_.get());
        audio_pending_ = false;
        continue;
      }
      av_packet_rescale_ts(audio_packet_.get(), in->time_base, audio_->time_base);
      audio_packet_->stream_index = audio_->index;
      audio_packet_->pos = -1;
      Check(av_interleaved_write_frame(muxer_, audio_packet_.get()), "cannot write");
      audio_pending_ = false;
    }
  }

  void UnshiftAudio() {
    if (audio_packet_->pts != AV_NOPTS_VALUE) audio_packet_->pts += audio_shift_;
    if (audio_packet_->dts != AV_NOPTS_VALUE) audio_packet_->dts += audio_shift_;
  }

  void Drain() {
    for (;;) {
      const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
      Check(result, "cannot encode a frame for");
      const auto length = durations_.find(packet_->pts);
      if (length != durations_.end()) {
        if (packet_->duration <= 0) packet_->duration = length->second;
        durations_.erase(length);
      }
      av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
      packet_->stream_index = video_->index;
      Check(av_interleaved_write_frame(muxer_, packet_.get()), "cannot write");
    }
  }

  void Check(int result, const char* what) {
    RethrowIoError();
    if (result < 0) throw RenderError(std::string(what) + " " + out_.name() + ": " + AvErrorText(result));
  }

  void RethrowIoError() {
    if (io_error_) std::rethrow_exception(std::exchange(io_error_, nullptr));
  }

  // FFmpeg calls these from C: nothing may be thrown through it, so an
  // error is kept and thrown again once FFmpeg returns.
  static int WriteBytes(void* opaque, uint8_t* bytes, int size) {
    auto* self = static_cast<MediaWriter*>(opaque);
    try {
      self->out_.Write(bytes, static_cast<size_t>(size));
      return size;
    } catch (...) {
      self->io_error_ = std::current_exception();
      return AVERROR(EIO);
    }
  }
  static int64_t Seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MediaWriter*>(opaque);
    FILE* file = self->out_.file();
    if (whence & AVSEEK_SIZE) return -1;
    if (fseeko(file, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(file);
  }

  OutputSettings settings_;
  int64_t start_microseconds_;  // the input's start, which video and audio lose alike
  const FrameTimes* times_;     // null: the frames come at the rate
  OutputFile& out_;
  Muxer owned_;
  bool seekable_ = false;
  AVFormatContext* muxer_ = nullptr;
  AVIOContext* io_ = nullptr;
  AvCodec encoder_;
  AVStream* video_ = nullptr;
  // In the encoder's time base: what every frame's time loses (the
  // container's start), the first frame's time and the end of the last
  // one written, after the shift; the lengths of the frames in the encoder.
  int64_t video_shift_ = 0;
  int64_t video_start_ = 0;
  int64_t video_end_ = 0;
  std::map<int64_t, int64_t> durations_;
  int64_t frames_ = 0;
  AvPacket packet_;
  AvFrame frame_;
  std::unique_ptr<Demuxer> audio_input_;
  int audio_in_ = -1;
  AVStream* audio_ = nullptr;
  int64_t audio_shift_ = 0;  // the container's start, in the audio's time base
  AvPacket audio_packet_;
  bool audio_pending_ = false;
  std::exception_ptr io_error_;
};

}  // namespace

std::unique_ptr<FrameWriter> OpenMediaWriter(const OutputSettings& settings, const ClipFormat& source,
                                             const InputFile* audio, OutputFile& out, const FrameTimes* times) {
  return std::make_unique<MediaWriter>(settings, source, audio, times, out);
}

}  // namespace vandrel::render
