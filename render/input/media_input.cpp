// The FFmpeg reader: the first video stream of any file that FFmpeg's
// libraries read, decoded in order. The clip's length is the container's
// count of frames, or the stream's packets counted when the container gives
// none. Frames stored in a layout other than planar Y'CbCr 4:2:0, 4:2:2 or
// 4:4:4 at 8 to 16 bits are repacked, or refused.

extern "C" {
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "render/convert/stored_converter.h"
#include "render/base/errors.h"
#include "render/formats/media_common.h"
#include "render/formats/media_library.h"
#include "render/formats/orientation.h"
#include "render/formats/pixel_formats.h"
#include "render/formats/y4m.h"
#include "render/input/clip.h"
#include "render/input/decoded_frame.h"

namespace vandrel::render {

namespace {

// The layout of a planar Y'CbCr pixel format (alpha, if any, is ignored);
// false for any other.
bool LayoutOf(AVPixelFormat format, int32_t width, int32_t height, FrameLayout& layout) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  if (d == nullptr || d->nb_components < 3 ||
      (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                   AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE)) ||
      !(d->flags & AV_PIX_FMT_FLAG_PLANAR))
    return false;
  const int depth = d->comp[0].depth;
  for (int c = 0; c < 3; ++c)
    if (d->comp[c].plane != c || d->comp[c].shift != 0 || d->comp[c].depth != depth ||
        d->comp[c].step != BytesPerSample(depth))
      return false;
  if (depth < 8 || depth > 16) return false;
  if (d->log2_chroma_w == 1 && d->log2_chroma_h == 1) {
    layout.subsampling = Subsampling::k420;
  } else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) {
    layout.subsampling = Subsampling::k422;
  } else if (d->log2_chroma_w == 0 && d->log2_chroma_h == 0) {
    layout.subsampling = Subsampling::k444;
  } else {
    return false;
  }
  layout.width = width;
  layout.height = height;
  layout.bit_depth = depth;
  return true;
}

// The planar format that frames of another format are converted into
// (see RepackingConverter), and whether it is R'G'B' (planar G, B, R).
struct Repack {
  AVPixelFormat to = AV_PIX_FMT_NONE;
  bool rgb = false;
};

// R'G'B' and palettes become planar R'G'B' at their depth, to be converted
// as a photo is; grey becomes 4:2:0 with neutral chroma; any other Y'CbCr
// (semi-planar, packed, big-endian, 4:1:1 ...) the planar layout of its
// subsampling, or 4:4:4 where that is none of 4:2:0, 4:2:2 and 4:4:4. The
// depth is the source's, raised to one of those planar formats have (8, 9,
// 10, 12, 14 or 16) and at most 16.
Repack RepackOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  Repack repack;
  if (d == nullptr || (d->flags & AV_PIX_FMT_FLAG_HWACCEL) || !sws_isSupportedInput(format)) return repack;
  // The first of the planar depths that holds the source's, or 16.
  static const int kDepths[6] = {8, 9, 10, 12, 14, 16};
  int level = 5;
  while (level > 0 && kDepths[level - 1] >= d->comp[0].depth) --level;
  static const AVPixelFormat kPlanarRgb[6] = {AV_PIX_FMT_GBRP,     AV_PIX_FMT_GBRP9LE,  AV_PIX_FMT_GBRP10LE,
                                              AV_PIX_FMT_GBRP12LE, AV_PIX_FMT_GBRP14LE, AV_PIX_FMT_GBRP16LE};
  Subsampling subsampling = Subsampling::k444;
  // CIE XYZ (digital cinema) is no Y'CbCr either: libswscale makes R'G'B' of it.
  if ((d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0 || std::strncmp(d->name, "xyz", 3) == 0) {
    repack.rgb = true;
  } else if (d->nb_components < 3 || (d->log2_chroma_w == 1 && d->log2_chroma_h == 1)) {
    subsampling = Subsampling::k420;
  } else if (d->log2_chroma_w == 1 && d->log2_chroma_h == 0) {
    subsampling = Subsampling::k422;
  }
  repack.to = repack.rgb ? kPlanarRgb[level] : av_get_pix_fmt(PixelFormatNameOf(subsampling, kDepths[level]));
  if (!sws_isSupportedOutput(repack.to)) repack.to = AV_PIX_FMT_NONE;
  return repack;
}

// Frames of a format that the converters do not take, first converted by
// libswscale into Repack's planar format, then by the converter for that
// one. Each thread keeps its own scaler and frame, reused from frame to
// frame. The conversion is exact where only the layout changes (planes
// unpacked, samples shifted down from the top of their words, palettes
// looked up); chroma that must be resampled is interpolated bilinearly.
class RepackingConverter : public SourceConverter {
 public:
  RepackingConverter(AVPixelFormat from, const Repack& repack, const FrameLayout& layout,
                     std::unique_ptr<SourceConverter> inner)
      : SourceConverter(layout.bit_depth, inner->mapping().kernels()),
        from_(from),
        repack_(repack),
        width_(layout.width),
        height_(layout.height),
        inner_(std::move(inner)) {}

  void ToChannels(const SourceFrame& frame, int32_t pass, PixelTriplet* out, int32_t stride) const override {
    SourceFrame repacked;
    Convert(frame, repacked);
    inner_->ToChannels(repacked, pass, out, stride);
  }

  void ToPicture(const SourceFrame& frame, Picture& picture) const override {
    SourceFrame repacked;
    Convert(frame, repacked);
    inner_->ToPicture(repacked, picture);
  }

 private:
  struct Scaler {
    AVPixelFormat from = AV_PIX_FMT_NONE, to = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    SwsContext* context = nullptr;
    AvFrame frame;
    ~Scaler() { sws_freeContext(context); }
  };

  void Convert(const SourceFrame& frame, SourceFrame& repacked) const {
    thread_local Scaler scaler;
    if (scaler.context == nullptr || scaler.from != from_ || scaler.to != repack_.to || scaler.width != width_ ||
        scaler.height != height_) {
      sws_freeContext(scaler.context);
      // Bit-exact, so that every processor gives the same frames.
      scaler.context = sws_getContext(width_, height_, from_, width_, height_, repack_.to,
                                      SWS_BILINEAR | SWS_ACCURATE_RND | SWS_BITEXACT | SWS_FULL_CHR_H_INT |
                                          SWS_FULL_CHR_H_INP,
                                      nullptr, nullptr, nullptr);
      scaler.frame = MakeFrame();
      if (scaler.context == nullptr) throw RenderError("cannot convert the frames: libswscale refused");
      // Samples are moved, not rescaled: libswscale takes grey and JPEG's
      // formats for full range and would bring them to studio range. The
      // clip's colour description says which range they are in.
      if (!repack_.rgb) {
        const int* const matrix = sws_getCoefficients(SWS_CS_DEFAULT);
        sws_setColorspaceDetails(scaler.context, matrix, 0, matrix, 0, 0, 1 << 16, 1 << 16);
      }
      scaler.frame->format = repack_.to;
      scaler.frame->width = width_;
      scaler.frame->height = height_;
      if (av_frame_get_buffer(scaler.frame.get(), 0) < 0) throw std::bad_alloc();
      scaler.from = from_;
      scaler.to = repack_.to;
      scaler.width = width_;
      scaler.height = height_;
    }
    const AVFrame* const source = static_cast<const AVFrame*>(frame.decoded.get());
    AVFrame* const target = scaler.frame.get();
    if (sws_scale(scaler.context, source->data, source->linesize, 0, height_, target->data, target->linesize) !=
        height_)
      throw RenderError("cannot convert a frame: libswscale failed");
    // Planar R'G'B' lies in planes G, B, R; the converter takes R, G, B.
    static const int kRgbOrder[3] = {2, 0, 1};
    for (int p = 0; p < 3; ++p) {
      const int plane = repack_.rgb ? kRgbOrder[p] : p;
      repacked.planes[p] = {target->data[plane], target->linesize[plane]};
    }
    repacked.index = frame.index;
  }

  AVPixelFormat from_;
  Repack repack_;
  int32_t width_, height_;
  std::unique_ptr<SourceConverter> inner_;
};

// The orientation (as EXIF numbers them, orientation.h) that a display
// matrix asks for, read as ffmpeg reads it; 0 for a turn that is no
// quarter.
int32_t OrientationOf(const int32_t* matrix) {
  double theta = -std::round(av_display_rotation_get(matrix));
  if (std::isnan(theta)) return 0;
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  const bool mirrored_x = matrix[0] < 0, mirrored_y = matrix[4] < 0;
  if (std::fabs(theta - 90) < 1) return matrix[3] > 0 ? 5 : 6;
  if (std::fabs(theta - 180) < 1) return mirrored_x && mirrored_y ? 3 : mirrored_x ? 2 : mirrored_y ? 4 : 1;
  if (std::fabs(theta - 270) < 1) return matrix[3] < 0 ? 7 : 8;
  if (std::fabs(theta) < 1 || std::fabs(theta - 360) < 1) return mirrored_y ? 4 : 1;
  return 0;
}

// For the note, by orientation.
const char* const kOrientationWords[9] = {"",
                                          "",
                                          "mirrored left to right",
                                          "turned a half",
                                          "mirrored top to bottom",
                                          "mirrored along its diagonal",
                                          "turned a quarter clockwise",
                                          "mirrored along its other diagonal",
                                          "turned a quarter counter-clockwise"};

// Frames turned upright (orientation.h) before the converter for the
// picture as seen. Each thread keeps its own planes, reused from frame to
// frame.
class TurningConverter : public SourceConverter {
 public:
  // `stored`: the frames as they come, before turning.
  TurningConverter(int32_t orientation, const FrameLayout& stored, std::unique_ptr<SourceConverter> inner)
      : SourceConverter(stored.bit_depth, inner->mapping().kernels()),
        orientation_(orientation),
        stored_(stored),
        inner_(std::move(inner)) {}

  void ToChannels(const SourceFrame& frame, int32_t pass, PixelTriplet* out, int32_t stride) const override {
    SourceFrame turned;
    Turn(frame, turned);
    inner_->ToChannels(turned, pass, out, stride);
  }

  void ToPicture(const SourceFrame& frame, Picture& picture) const override {
    SourceFrame turned;
    Turn(frame, turned);
    inner_->ToPicture(turned, picture);
  }

 private:
  void Turn(const SourceFrame& frame, SourceFrame& turned) const {
    thread_local std::vector<uint8_t> planes[3];
    const size_t bytes = BytesPerSample(stored_.bit_depth);
    for (int p = 0; p < 3; ++p) {
      const int32_t width = stored_.PlaneWidth(p), height = stored_.PlaneHeight(p);
      const int32_t seen_width = SwapsAxes(orientation_) ? height : width;
      const ptrdiff_t stride = static_cast<ptrdiff_t>(seen_width * bytes);
      planes[p].resize(static_cast<size_t>(width) * height * bytes);
      TurnPlane(orientation_, static_cast<const uint8_t*>(frame.planes[p].data), frame.planes[p].stride, width, height,
                bytes, planes[p].data(), stride);
      turned.planes[p] = {planes[p].data(), stride};
    }
    turned.index = frame.index;
  }

  int32_t orientation_;
  FrameLayout stored_;
  std::unique_ptr<SourceConverter> inner_;
};

// Unspecified 4:2:0 chroma sits where MPEG-2, H.264 and HEVC put it, on the
// even columns; JPEG's full-range formats put it in the centre.
ChromaSiting SitingOf(AVChromaLocation location, AVPixelFormat format) {
  ChromaSiting siting;
  if (SitingOfAv(location, siting)) return siting;
  if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P) return ChromaSiting::kCentre;
  return ChromaSiting::kLeft;
}

class MediaClip : public Clip {
 public:
  explicit MediaClip(std::unique_ptr<InputFile> input) : input_(std::move(input)), demuxer_(*input_) {
    const std::string& name = input_->name();
    AVFormatContext* context = demuxer_.context();
    stream_ = demuxer_.BestStream(AVMEDIA_TYPE_VIDEO);
    if (stream_ < 0) throw RenderError(name + " holds no video stream");
    const AVStream* stream = context->streams[stream_];
    const AVCodecParameters* parameters = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (codec == nullptr)
      throw RenderError(name + ": FFmpeg has no decoder for its " + avcodec_get_name(parameters->codec_id) + " video");
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw std::bad_alloc();
    int result = avcodec_parameters_to_context(decoder_.get(), parameters);
    decoder_->thread_count = 0;  // as many as FFmpeg finds useful
    if (result >= 0) result = avcodec_open2(decoder_.get(), codec, nullptr);
    if (result < 0) throw RenderError(name + ": cannot decode its video: " + AvErrorText(result));

    const auto pixel_format = static_cast<AVPixelFormat>(parameters->format);
    FrameLayout& layout = format_.layout;
    Repack repack;
    if (!LayoutOf(pixel_format, parameters->width, parameters->height, layout)) {
      repack = RepackOf(pixel_format);
      if (repack.to == AV_PIX_FMT_NONE) {
        const char* format_name = av_get_pix_fmt_name(pixel_format);
        throw RenderError(name + ": its frames are " + (format_name ? format_name : "of an unknown format") +
                          ", which vandrel-render cannot convert");
      }
      if (repack.rgb)
        layout = RgbOutputLayout(parameters->width, parameters->height, av_pix_fmt_desc_get(repack.to)->comp[0].depth);
      else
        LayoutOf(repack.to, parameters->width, parameters->height, layout);
    }
    if (layout.width < 1 || layout.height < 1 || layout.width > kMaxExtent || layout.height > kMaxExtent)
      throw RenderError(name + ": its frames are " + std::to_string(layout.width) + "x" +
                        std::to_string(layout.height) + " (each side must be 1 to " + std::to_string(kMaxExtent) + ")");
    if (!repack.rgb) layout.siting = SitingOf(parameters->chroma_location, pixel_format);
    pixel_format_ = pixel_format;
    format_.colour.matrix = parameters->color_space;
    format_.colour.primaries = parameters->color_primaries;
    format_.colour.transfer = parameters->color_trc;
    const bool jpeg_format = pixel_format == AV_PIX_FMT_YUVJ420P || pixel_format == AV_PIX_FMT_YUVJ422P ||
                             pixel_format == AV_PIX_FMT_YUVJ444P || pixel_format == AV_PIX_FMT_YUVJ411P ||
                             pixel_format == AV_PIX_FMT_YUVJ440P;
    format_.colour.range = jpeg_format ? Range::kFull : RangeOfAv(parameters->color_range);
    if (repack.rgb) format_.colour = kStillColour;  // what the photo conversion gives

    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
    av_reduce(&rate.num, &rate.den, rate.num, rate.den, INT32_MAX);
    Presentation& presentation = format_.presentation;
    presentation.frame_rate = {rate.num, rate.den};
    const AVRational aspect = av_guess_sample_aspect_ratio(context, const_cast<AVStream*>(stream), nullptr);
    if (aspect.num > 0 && aspect.den > 0) presentation.pixel_aspect = Rational{aspect.num, aspect.den};
    presentation.fields =
        parameters->field_order == AV_FIELD_TT || parameters->field_order == AV_FIELD_TB   ? FieldOrder::kTopFirst
        : parameters->field_order == AV_FIELD_BB || parameters->field_order == AV_FIELD_BT ? FieldOrder::kBottomFirst
                                                                                           : FieldOrder::kProgressive;
    if (presentation.fields != FieldOrder::kProgressive)
      Note(name + " is interlaced (" + (presentation.fields == FieldOrder::kTopFirst ? "top" : "bottom") +
           " field first); it is filtered as whole frames, both fields together");
    format_.time_base = {stream->time_base.num, stream->time_base.den};
    // The container's start is the earliest of its streams'; without one,
    // the video's.
    format_.start_microseconds =
        context->start_time != AV_NOPTS_VALUE ? context->start_time
        : stream->start_time != AV_NOPTS_VALUE ? av_rescale_q(stream->start_time, stream->time_base, AV_TIME_BASE_Q)
                                               : 0;

    const int audio = demuxer_.BestStream(AVMEDIA_TYPE_AUDIO);
    if (audio >= 0) format_.audio = avcodec_get_name(context->streams[audio]->codecpar->codec_id);

    // A phone's portrait video is stored sideways with a matrix that turns
    // it. Its frames are turned upright before anything else, so that the
    // keys, --size, the notes and the preview take the picture as seen, and
    // every output is upright whatever its container holds.
    size_t matrix_bytes = 0;
    const uint8_t* const matrix =
        av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrix_bytes);
    int32_t orientation = 1;
    stored_width_ = layout.width;
    stored_height_ = layout.height;
    if (matrix != nullptr && matrix_bytes >= 9 * sizeof(int32_t)) {
      std::vector<int32_t> display(9);
      std::memcpy(display.data(), matrix, 9 * sizeof(int32_t));
      orientation = OrientationOf(display.data());
      if (orientation == 0) {
        // Neither a quarter turn nor a mirror: carried as it is, for players.
        format_.display_matrix = display;
        orientation = 1;
        Note(name + " is marked to be shown turned by " +
             std::to_string(std::lround(std::fabs(av_display_rotation_get(display.data())))) +
             " degrees, which is no quarter turn: its frames are filtered as stored, and an MP4 or MOV output is "
             "marked alike");
      }
    }
    if (orientation != 1) {
      Note(name + " is to be shown " + kOrientationWords[orientation] +
           ": its frames are turned upright first, so the keys, --size and the preview take the picture as seen");
      if (SwapsAxes(orientation)) {
        std::swap(layout.width, layout.height);
        if (presentation.pixel_aspect) std::swap(presentation.pixel_aspect->num, presentation.pixel_aspect->den);
        // 4:2:2 turned a quarter would be 4:4:0: such frames are first
        // brought to 4:4:4, to be turned, and written 4:2:2 again.
        const AVPixelFormat stored = repack.to == AV_PIX_FMT_NONE ? pixel_format : repack.to;
        const AVPixFmtDescriptor* const d = av_pix_fmt_desc_get(stored);
        if (!repack.rgb && d->log2_chroma_w != d->log2_chroma_h)
          repack.to = av_get_pix_fmt(PixelFormatNameOf(Subsampling::k444, layout.bit_depth));
      }
    }

    format_.frame_count = stream->nb_frames > 0 && stream->nb_frames < INT32_MAX
                              ? static_cast<int32_t>(stream->nb_frames)
                              : CountPackets();
    if (format_.frame_count == 0) throw RenderError(name + " holds no frames");
    times_.resize(static_cast<size_t>(format_.frame_count));
    // The frames as they reach the turning: stored, or repacked.
    FrameLayout turned = layout;
    if (repack.to != AV_PIX_FMT_NONE && !LayoutOf(repack.to, layout.width, layout.height, turned))
      turned.subsampling = Subsampling::k444;  // planar R'G'B'
    turned.siting = layout.siting;
    std::unique_ptr<SourceConverter> seen;
    if (repack.rgb) {
      seen = MakeRgbConverter(turned, RgbInput{BytesPerSample(layout.bit_depth)});
    } else {
      seen = MakeStoredConverter(turned);
    }
    if (orientation != 1) {
      FrameLayout stored = turned;
      stored.width = stored_width_;
      stored.height = stored_height_;
      seen = std::make_unique<TurningConverter>(orientation, stored, std::move(seen));
    }
    if (repack.to == AV_PIX_FMT_NONE) {
      converter_ = std::move(seen);
    } else {
      FrameLayout repacked = turned;
      repacked.width = stored_width_;
      repacked.height = stored_height_;
      converter_ = std::make_unique<RepackingConverter>(pixel_format, repack, repacked, std::move(seen));
      const char* format_name = av_get_pix_fmt_name(pixel_format);
      Note(name + ": its " + (format_name ? format_name : "") + " frames are converted to " +
           av_get_pix_fmt_name(repack.to) + (repack.rgb ? ", then to Y'CbCr as a photo is" : "") +
           (av_pix_fmt_desc_get(pixel_format)->flags & AV_PIX_FMT_FLAG_ALPHA ? "; their alpha is dropped" : ""));
    }
    packet_ = MakePacket();
    frame_ = MakeFrame();
    next_ = MakeFrame();
  }

  const InputFile* AudioFile() const override { return format_.audio.empty() ? nullptr : input_.get(); }

  bool TimeOf(int32_t index, FrameTime& time) const override {
    std::lock_guard<std::mutex> lock(times_mutex_);
    if (index < 0 || index >= decoded_) return false;
    time = times_[static_cast<size_t>(index)];
    return true;
  }

  void Prime(int32_t index) override {
    DecodeTo(index);
    primed_ = index;
  }

  // Frame `index`, where the decoder put it: referenced, not copied. Frames
  // are decoded in order; a later index skips the frames between.
  void Read(int32_t index, SourceFrame& frame) override {
    if (index != primed_) DecodeTo(index);
    primed_ = -1;
    ReferenceDecoded(*frame_, frame);
  }

 private:
  // Decodes until frame_ holds frame `index`.
  void DecodeTo(int32_t index) {
    if (index < decoded_) throw RenderError(input_->name() + ": frame " + std::to_string(index) + " was read already");
    while (decoded_ <= index) {
      FrameTime time;
      if (Decode()) {
        if (frame_->width != stored_width_ || frame_->height != stored_height_ || frame_->format != pixel_format_)
          throw RenderError(input_->name() + ": frame " + std::to_string(decoded_) + " changes the size or format");
        time = {frame_->best_effort_timestamp, FrameDuration(*frame_)};
      } else if (decoded_ == 0) {
        throw RenderError(input_->name() + ": no frame could be decoded");
      } else if (frames_in_stream_ == 0) {
        // The container promised more frames than the stream holds: the
        // last one (still in frame_) stands in for the rest.
        frames_in_stream_ = decoded_;
        Note(input_->name() + " holds " + std::to_string(decoded_) + " frames, not " +
             std::to_string(format_.frame_count) + ": the last is repeated");
      }
      const FrameTime previous = decoded_ > 0 ? times_[static_cast<size_t>(decoded_ - 1)] : FrameTime{};
      // A repeated frame, or one whose decoder gave no time, follows the
      // frame before it, a frame's length later.
      if (time.pts == AV_NOPTS_VALUE || frames_in_stream_ != 0) {
        const int64_t step = previous.duration > 0 ? previous.duration : RateStep();
        time = {decoded_ > 0 ? previous.pts + step : 0, step};
      }
      if (time.duration <= 0) time.duration = RateStep();
      std::lock_guard<std::mutex> lock(times_mutex_);
      times_[static_cast<size_t>(decoded_)] = time;
      ++decoded_;
    }
  }

  static int64_t FrameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
  }

  // One frame at the clip's rate, in its time base.
  int64_t RateStep() const {
    const AVRational rate{format_.presentation.frame_rate.num, format_.presentation.frame_rate.den};
    return std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), {format_.time_base.num, format_.time_base.den}));
  }

  int32_t CountPackets() {
    Demuxer counter(*input_);
    AvPacket packet = MakePacket();
    int32_t count = 0;
    while (counter.Read(packet.get())) {
      if (packet->stream_index == stream_ && count < INT32_MAX - 1) ++count;
      av_packet_unref(packet.get());
    }
    return count;
  }

  // The next decoded frame into frame_; false when the stream has no more,
  // and frame_ keeps the last.
  bool Decode() {
    for (;;) {
      if (draining_ && finished_) return false;
      const int result = avcodec_receive_frame(decoder_.get(), next_.get());
      if (result == 0) {
        av_frame_unref(frame_.get());
        av_frame_move_ref(frame_.get(), next_.get());
        return true;
      }
      if (result == AVERROR_EOF) {
        finished_ = true;
        return false;
      }
      if (result == 0) return true;
      if (result == AVERROR_EOF) return false;
      if (result != AVERROR(EAGAIN))
        throw RenderError(input_->name() + ": cannot decode frame " + std::to_string(decoded_) + ": " +
                          AvErrorText(result));
      if (draining_) return false;
      bool sent = false;
      while (!sent) {
        if (!demuxer_.Read(packet_.get())) {
          avcodec_send_packet(decoder_.get(), nullptr);
          draining_ = true;
          break;
        }
        if (packet_->stream_index == stream_) {
          const int sent_result = avcodec_send_packet(decoder_.get(), packet_.get());
          if (sent_result < 0 && sent_result != AVERROR(EAGAIN))
            throw RenderError(input_->name() + ": cannot decode frame " + std::to_string(decoded_) + ": " +
                              AvErrorText(sent_result));
          sent = true;
        }
        av_packet_unref(packet_.get());
      }
    }
  }

  std::unique_ptr<InputFile> input_;
  Demuxer demuxer_;
  int stream_ = -1;
  AvCodec decoder_;
  AVPixelFormat pixel_format_ = AV_PIX_FMT_NONE;
  int32_t stored_width_ = 0, stored_height_ = 0;  // the frames as decoded, before they are turned
  AvPacket packet_;
  AvFrame frame_;
  AvFrame next_;
  std::vector<FrameTime> times_;  // of the frames decoded so far, by index
  mutable std::mutex times_mutex_;  // Read() writes times_ and decoded_ while writers ask TimeOf()
  int32_t decoded_ = 0;           // frames taken from the decoder, the last repeated ones included
  int32_t frames_in_stream_ = 0;  // once the decoder ran dry early: the frames it gave
  int32_t primed_ = -1;           // the frame that Prime left in frame_, until it is read
  bool draining_ = false;
  bool finished_ = false;
};

}  // namespace

std::unique_ptr<Clip> OpenMediaClip(std::unique_ptr<InputFile> input, const ClipLength& length) {
  if (length.still_frames != 0) throw UsageError("--frames is for still images; " + input->name() + " is not one");
  return std::make_unique<MediaClip>(std::move(input));
}

}  // namespace vandrel::render
