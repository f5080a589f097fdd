#include "render/convert/zimg_convert.h"

#include <zimg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "render/base/errors.h"
#include "standin/large_pages.h"

namespace vandrel::render {

namespace {

// zimg reads and writes whole lines with aligned vector loads: every line
// must start on this boundary, which every block of AllocateLarge starts on.
constexpr size_t kAlignment = standin::kLineAlignment;

size_t AlignUp(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

struct AlignedFree {
  void operator()(void* memory) const { standin::FreeLarge(memory); }
};
using AlignedBytes = std::unique_ptr<uint8_t, AlignedFree>;

std::string ZimgError() {
  char message[512] = "";
  zimg_get_last_error(message, sizeof(message));
  return message;
}

zimg_image_format BaseFormat(int32_t width, int32_t height) {
  zimg_image_format format;
  zimg_image_format_default(&format, ZIMG_API_VERSION);
  format.width = static_cast<unsigned>(width);
  format.height = static_cast<unsigned>(height);
  return format;
}

// Y'CbCr in the layout's subsampling and siting, as words. The range is
// called studio whatever the clip's is: between two studio formats zimg
// changes depth by shifting, which keeps every sample of the clip exact.
zimg_image_format YuvFormat(const FrameLayout& layout, int32_t depth, int32_t sample_bytes) {
  zimg_image_format format = BaseFormat(layout.width, layout.height);
  format.color_family = ZIMG_COLOR_YUV;
  format.pixel_type = sample_bytes == 1 ? ZIMG_PIXEL_BYTE : ZIMG_PIXEL_WORD;
  format.depth = static_cast<unsigned>(depth);
  format.pixel_range = ZIMG_RANGE_LIMITED;
  format.subsample_w = layout.subsampling == Subsampling::k444 ? 0 : 1;
  format.subsample_h = layout.subsampling == Subsampling::k420 ? 1 : 0;
  format.chroma_location = static_cast<zimg_chroma_location_e>(layout.siting);
  return format;
}

// R'G'B' planes in zimg's order (R, G, B) of `depth` bits, full range, as
// bytes or words. The transfer and the primaries are kStillColour's, as on
// the Y'CbCr side: only the matrix and the range change, the gamma-encoded
// values are not linearised.
zimg_image_format RgbFormat(int32_t width, int32_t height, int32_t depth, int32_t sample_bytes) {
  zimg_image_format rgb = BaseFormat(width, height);
  rgb.color_family = ZIMG_COLOR_RGB;
  rgb.pixel_type = sample_bytes == 1 ? ZIMG_PIXEL_BYTE : ZIMG_PIXEL_WORD;
  rgb.depth = static_cast<unsigned>(depth);
  rgb.pixel_range = ZIMG_RANGE_FULL;
  rgb.matrix_coefficients = ZIMG_MATRIX_RGB;
  rgb.transfer_characteristics = static_cast<zimg_transfer_characteristics_e>(kStillColour.transfer);
  rgb.color_primaries = static_cast<zimg_color_primaries_e>(kStillColour.primaries);
  return rgb;
}

// Chroma changes resolution with Lanczos of this many taps a side, up to
// 4:4:4 and back down: the plug-in's own filter, sharper than ffmpeg's
// default bicubic, where linear taps up and a tent average down lost about
// 6 dB of the chroma's detail in an identity render.
constexpr double kChromaLanczosTaps = 3;

// zimg's widest kernels, AVX-512 included, where the processor has them:
// its default leaves 512-bit vectors out.
constexpr zimg_cpu_type_e kZimgCpu = ZIMG_CPU_AUTO_64B;

// zimg works at 16 bits: a sample v of depth d as v << (16 - d), with the
// fractions of interpolation and colour conversion below. Between two
// studio-range formats zimg changes depth by that shift alone.
constexpr int32_t kWideDepth = 16;

// 16-bit samples to fine values (offsets from the mid-level in sixteenths
// of a step of `depth`), rounded.
void WideToFine(const uint16_t* in, size_t count, int32_t depth, int32_t* out) {
  const int32_t bits = 12 - depth;  // 16 - depth less the 4 bits of sixteenths
  if (bits > 0) {
    for (size_t i = 0; i < count; ++i) out[i] = (in[i] - 32768 + (1 << (bits - 1))) >> bits;
  } else {
    for (size_t i = 0; i < count; ++i) out[i] = (in[i] - 32768) * (1 << -bits);
  }
}

void WideToFine(const Planes<uint16_t>& wide, int32_t depth, Picture& picture) {
  if (picture.width != wide.width || picture.height != wide.height) picture.Resize(wide.width, wide.height);
  for (int32_t c = 0; c < 3; ++c)
    WideToFine(wide.planes[c].data(), wide.planes[c].size(), depth, picture.planes[c].data());
}

// The size of each plane that a caller hands over or takes back.
struct PlaneSizes {
  int32_t width[3];
  int32_t height[3];
};

PlaneSizes SizesOf(const FrameLayout& layout) {
  PlaneSizes sizes;
  for (int32_t p = 0; p < 3; ++p) {
    sizes.width[p] = layout.PlaneWidth(p);
    sizes.height[p] = layout.PlaneHeight(p);
  }
  return sizes;
}

// zimg takes only frames whose sides the subsampling divides: an odd side
// is padded by one, the last column or line repeated, and the padding is
// left out of the result. Padded so, each chroma sample still sits where
// the layout says.
FrameLayout Padded(FrameLayout layout) {
  if (layout.subsampling != Subsampling::k444) layout.width += layout.width % 2;
  if (layout.subsampling == Subsampling::k420) layout.height += layout.height % 2;
  return layout;
}

// A growing aligned buffer.
class AlignedBuffer {
 public:
  uint8_t* Reserve(size_t bytes) {
    if (bytes > size_) {
      bytes_.reset(static_cast<uint8_t*>(standin::AllocateLarge(bytes)));
      size_ = bytes;
    }
    return bytes_.get();
  }

 private:
  AlignedBytes bytes_;
  size_t size_ = 0;
};

// Each thread's aligned copies of the frames a graph reads and writes, and
// zimg's scratch: the graphs themselves are shared.
struct GraphScratch {
  AlignedBuffer from[3];
  AlignedBuffer to[3];
  AlignedBuffer tmp;
};
thread_local GraphScratch scratch;

}  // namespace

// One zimg graph. Lines are copied into and out of aligned buffers, so
// callers hand over planes at any address and stride.
class ZimgGraph {
 public:
  ZimgGraph(const zimg_image_format& from, const PlaneSizes& from_sizes, const zimg_image_format& to,
            const PlaneSizes& to_sizes)
      : from_(from), to_(to), from_sizes_(from_sizes), to_sizes_(to_sizes) {
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter_uv = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a_uv = kChromaLanczosTaps;
    params.dither_type = ZIMG_DITHER_NONE;
    params.cpu_type = kZimgCpu;
    graph_ = zimg_filter_graph_build(&from_, &to_, &params);
    if (graph_ == nullptr) throw RenderError("cannot convert the frames: " + ZimgError());
    zimg_filter_graph_get_tmp_size(graph_, &tmp_bytes_);
  }
  ~ZimgGraph() { zimg_filter_graph_free(graph_); }
  ZimgGraph(const ZimgGraph&) = delete;
  ZimgGraph& operator=(const ZimgGraph&) = delete;

  // Each destination plane is written line by line at its stride.
  void Process(const PlaneView from[3], uint16_t* const to[3], const ptrdiff_t to_stride[3]) const {
    const zimg_image_buffer_const source = Source(from);
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    for (int32_t p = 0; p < 3; ++p)
      target.plane[p] = {scratch.to[p].Reserve(Stride(to_, p) * Height(to_, p)), Stride(to_, p), ZIMG_BUFFER_MAX};
    Run(source, target, nullptr, nullptr);
    for (int32_t p = 0; p < 3; ++p) {
      const size_t line = to_sizes_.width[p] * SampleBytes(to_);
      const auto* plane = static_cast<const uint8_t*>(target.plane[p].data);
      for (int32_t y = 0; y < to_sizes_.height[p]; ++y)
        std::memcpy(reinterpret_cast<uint8_t*>(to[p]) + y * to_stride[p], plane + y * target.plane[p].stride, line);
    }
  }

  // Line y's columns [left, right) of the three full-resolution destination
  // planes, each at its own first column, as zimg finishes them.
  using LineFn = void (*)(void* user, const uint16_t* const lines[3], int32_t y, int32_t left, int32_t right);

  // The same conversion, the destination handed to `fn` a line at a time
  // from a ring of the few lines that zimg needs at once: no plane of the
  // whole frame is written and read back. For 4:4:4 destinations only.
  void ProcessLines(const PlaneView from[3], LineFn fn, void* user) const {
    const zimg_image_buffer_const source = Source(from);
    unsigned buffering = 0;
    zimg_filter_graph_get_output_buffering(graph_, &buffering);
    const unsigned mask = zimg_select_buffer_mask(buffering);
    const size_t lines = mask == ZIMG_BUFFER_MAX ? to_.height : size_t{mask} + 1;
    Ring ring{{}, fn, user, to_sizes_.width[0], to_sizes_.height[0]};
    ring.target.version = ZIMG_API_VERSION;
    for (int32_t p = 0; p < 3; ++p)
      ring.target.plane[p] = {scratch.to[p].Reserve(Stride(to_, p) * lines), Stride(to_, p), mask};
    Run(source, ring.target, &Ring::Packed, &ring);
  }

 private:
  struct Ring {
    zimg_image_buffer target;
    LineFn fn;
    void* user;
    int32_t width, height;  // without the padding

    static int Packed(void* user, unsigned i, unsigned left, unsigned right) {
      const Ring& ring = *static_cast<const Ring*>(user);
      if (static_cast<int64_t>(i) >= ring.height) return 0;
      const int32_t end = std::min<int32_t>(static_cast<int32_t>(right), ring.width);
      if (static_cast<int32_t>(left) >= end) return 0;
      const uint16_t* lines[3];
      for (int32_t p = 0; p < 3; ++p) {
        const auto& plane = ring.target.plane[p];
        lines[p] = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(plane.data) +
                                                     static_cast<ptrdiff_t>(i & plane.mask) * plane.stride) +
                   left;
      }
      ring.fn(ring.user, lines, static_cast<int32_t>(i), static_cast<int32_t>(left), end);
      return 0;
    }
  };

  // The source planes as zimg reads them. A plane of bytes whose lines
  // start on the alignment and need no padding is read where it lies (a
  // YUV4MPEG2 frame of a width that is a multiple of 64 in its 2 MB block,
  // most decoded frames). Others are copied into this thread's aligned
  // buffers, the padding filled with each line's or plane's last sample;
  // words above the depth (a YUV4MPEG2 file may hold any) are clamped to
  // it there: zimg would shift their high bits out.
  zimg_image_buffer_const Source(const PlaneView from[3]) const {
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    for (int32_t p = 0; p < 3; ++p) {
      const size_t sample = SampleBytes(from_);
      const size_t line = from_sizes_.width[p] * sample;
      const unsigned padded_width = Width(from_, p);
      if (sample == 1 && reinterpret_cast<uintptr_t>(from[p].data) % kAlignment == 0 &&
          from[p].stride > 0 && from[p].stride % static_cast<ptrdiff_t>(kAlignment) == 0 &&
          static_cast<unsigned>(from_sizes_.width[p]) == padded_width &&
          static_cast<unsigned>(from_sizes_.height[p]) == Height(from_, p)) {
        source.plane[p] = {from[p].data, from[p].stride, ZIMG_BUFFER_MAX};
        continue;
      }
      const ptrdiff_t from_stride = Stride(from_, p);
      uint8_t* from_plane = scratch.from[p].Reserve(from_stride * Height(from_, p));
      for (unsigned y = 0; y < Height(from_, p); ++y) {
        const unsigned source_line = std::min<unsigned>(y, from_sizes_.height[p] - 1);
        uint8_t* into = from_plane + y * from_stride;
        std::memcpy(into, static_cast<const uint8_t*>(from[p].data) + source_line * from[p].stride, line);
        if (sample == 2 && from_.depth < 16) ClampWords(into, from_sizes_.width[p], (1 << from_.depth) - 1);
        for (unsigned x = from_sizes_.width[p]; x < padded_width; ++x)
          std::memcpy(into + x * sample, into + (x - 1) * sample, sample);
      }
      source.plane[p] = {from_plane, from_stride, ZIMG_BUFFER_MAX};
    }
    return source;
  }

  void Run(const zimg_image_buffer_const& source, const zimg_image_buffer& target, zimg_filter_graph_callback pack,
           void* user) const {
    if (zimg_filter_graph_process(graph_, &source, &target, scratch.tmp.Reserve(tmp_bytes_), nullptr, nullptr, pack,
                                  user) != ZIMG_ERROR_SUCCESS)
      throw RenderError("cannot convert a frame: " + ZimgError());
  }

  static void ClampWords(uint8_t* line, int32_t count, int32_t max) {
    uint16_t* words = reinterpret_cast<uint16_t*>(line);
    for (int32_t x = 0; x < count; ++x) words[x] = static_cast<uint16_t>(std::min<int32_t>(words[x], max));
  }

  static size_t SampleBytes(const zimg_image_format& format) {
    return format.pixel_type == ZIMG_PIXEL_BYTE ? 1 : 2;
  }
  static unsigned Width(const zimg_image_format& format, int32_t plane) {
    return plane == 0 || format.color_family == ZIMG_COLOR_RGB ? format.width : format.width >> format.subsample_w;
  }
  static unsigned Height(const zimg_image_format& format, int32_t plane) {
    return plane == 0 || format.color_family == ZIMG_COLOR_RGB ? format.height : format.height >> format.subsample_h;
  }
  static ptrdiff_t Stride(const zimg_image_format& format, int32_t plane) {
    return static_cast<ptrdiff_t>(AlignUp(Width(format, plane) * SampleBytes(format)));
  }

  zimg_image_format from_;
  zimg_image_format to_;
  PlaneSizes from_sizes_;
  PlaneSizes to_sizes_;
  zimg_filter_graph* graph_ = nullptr;
  size_t tmp_bytes_ = 0;
};

PictureMaker::PictureMaker(const FrameLayout& layout) : layout_(layout) {
  FrameLayout full = layout;
  full.subsampling = Subsampling::k444;
  FrameLayout padded_full = Padded(layout);
  padded_full.subsampling = Subsampling::k444;
  // Bytes in for 8-bit clips, as stored; 16-bit words out, samples shifted
  // up with the interpolation's fractions below.
  graph_ = std::make_unique<ZimgGraph>(YuvFormat(Padded(layout), layout.bit_depth, BytesPerSample(layout.bit_depth)),
                                       SizesOf(layout), YuvFormat(padded_full, kWideDepth, 2), SizesOf(full));
}

PictureMaker::PictureMaker(const FrameLayout& layout, RgbInput rgb) : layout_(layout) {
  FrameLayout full;
  full.width = layout.width;
  full.height = layout.height;
  zimg_image_format yuv = YuvFormat(full, kWideDepth, 2);
  yuv.matrix_coefficients = static_cast<zimg_matrix_coefficients_e>(kStillColour.matrix);
  yuv.transfer_characteristics = static_cast<zimg_transfer_characteristics_e>(kStillColour.transfer);
  yuv.color_primaries = static_cast<zimg_color_primaries_e>(kStillColour.primaries);
  // Studio range at 16 bits is studio range at the layout's depth shifted
  // up: WideToFine takes it down.
  graph_ = std::make_unique<ZimgGraph>(RgbFormat(layout.width, layout.height, layout.bit_depth, rgb.sample_bytes),
                                       SizesOf(full), yuv, SizesOf(full));
}

PictureMaker::~PictureMaker() = default;

namespace {

// Where PictureMaker::MakeChannels puts each line.
struct ChannelLines {
  const ChannelMapping* mapping;
  int32_t depth;
  int32_t pass;
  PixelTriplet* out;
  ptrdiff_t stride;  // pixels
  int32_t* fine[3];  // a line of each plane, for two-pass depths
  OnePassScale one_pass;

  static void Line(void* user, const uint16_t* const wide[3], int32_t y, int32_t left, int32_t right) {
    const ChannelLines& c = *static_cast<const ChannelLines*>(user);
    if (c.mapping->passes() == 1) {
      // Straight from zimg's lines, bit for bit as through the fine values.
      c.mapping->kernels().wide_to_channels(wide, right - left, c.one_pass, c.out + y * c.stride + left);
      return;
    }
    const size_t count = static_cast<size_t>(right - left);
    for (int32_t p = 0; p < 3; ++p) WideToFine(wide[p], count, c.depth, c.fine[p]);
    const int32_t* const fine[3] = {c.fine[0], c.fine[1], c.fine[2]};
    c.mapping->ToChannels(fine, right - left, c.pass, c.out + y * c.stride + left);
  }
};

}  // namespace

void PictureMaker::MakeChannels(const PlaneView planes[3], const ChannelMapping& mapping, int32_t pass,
                                PixelTriplet* out, ptrdiff_t stride) const {
  thread_local std::vector<int32_t> fine;
  fine.resize(3 * static_cast<size_t>(layout_.width));
  const size_t width = static_cast<size_t>(layout_.width);
  ChannelLines lines{&mapping, layout_.bit_depth, pass, out, stride, {&fine[0], &fine[width], &fine[2 * width]},
                     mapping.one_pass()};
  graph_->ProcessLines(planes, &ChannelLines::Line, &lines);
}

void PictureMaker::Make(const PlaneView planes[3], Picture& picture) const {
  thread_local Planes<uint16_t> wide;
  if (wide.width != layout_.width || wide.height != layout_.height) wide.Resize(layout_.width, layout_.height);
  uint16_t* const to[3] = {wide.planes[0].data(), wide.planes[1].data(), wide.planes[2].data()};
  const ptrdiff_t stride = static_cast<ptrdiff_t>(layout_.width) * 2;
  const ptrdiff_t strides[3] = {stride, stride, stride};
  graph_->Process(planes, to, strides);
  WideToFine(wide, layout_.bit_depth, picture);
}

// One plane to another size and depth, through zimg: a GREY image. The
// source's active region places the destination's samples (see
// FrameEncoder).
class ZimgPlaneGraph {
 public:
  ZimgPlaneGraph(const zimg_image_format& from, const zimg_image_format& to) : from_(from), to_(to) {
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_LANCZOS;
    params.filter_param_a = kChromaLanczosTaps;
    params.dither_type = ZIMG_DITHER_NONE;
    params.cpu_type = kZimgCpu;
    graph_ = zimg_filter_graph_build(&from_, &to_, &params);
    if (graph_ == nullptr) throw RenderError("cannot convert the frames: " + ZimgError());
    zimg_filter_graph_get_tmp_size(graph_, &tmp_bytes_);
  }
  ~ZimgPlaneGraph() { zimg_filter_graph_free(graph_); }
  ZimgPlaneGraph(const ZimgPlaneGraph&) = delete;
  ZimgPlaneGraph& operator=(const ZimgPlaneGraph&) = delete;

  // `from`: aligned lines `stride` bytes apart; `out`: lines `out_stride`
  // bytes apart.
  void Process(const void* from, ptrdiff_t stride, uint8_t* out, ptrdiff_t out_stride) const {
    const size_t sample_bytes = to_.pixel_type == ZIMG_PIXEL_BYTE ? 1 : 2;
    const size_t line = to_.width * sample_bytes;
    const ptrdiff_t to_stride = static_cast<ptrdiff_t>(AlignUp(line));
    zimg_image_buffer_const source{};
    source.version = ZIMG_API_VERSION;
    source.plane[0] = {from, stride, ZIMG_BUFFER_MAX};
    zimg_image_buffer target{};
    target.version = ZIMG_API_VERSION;
    target.plane[0] = {scratch.to[0].Reserve(to_stride * to_.height), to_stride, ZIMG_BUFFER_MAX};
    if (zimg_filter_graph_process(graph_, &source, &target, scratch.tmp.Reserve(tmp_bytes_), nullptr, nullptr,
                                  nullptr, nullptr) != ZIMG_ERROR_SUCCESS)
      throw RenderError("cannot convert a frame: " + ZimgError());
    const auto* plane = static_cast<const uint8_t*>(target.plane[0].data);
    for (unsigned y = 0; y < to_.height; ++y) std::memcpy(out + static_cast<ptrdiff_t>(y) * out_stride, plane + y * to_stride, line);
  }

 private:
  zimg_image_format from_;
  zimg_image_format to_;
  zimg_filter_graph* graph_ = nullptr;
  size_t tmp_bytes_ = 0;
};

namespace {

// Each thread's full-resolution chroma, to be subsampled.
thread_local AlignedBuffer wide_chroma[2];

}  // namespace

FrameEncoder::FrameEncoder(const FrameLayout& layout)
    : layout_(layout), wide_stride_(static_cast<ptrdiff_t>(AlignUp(layout.width * 2))) {
  zimg_image_format from = BaseFormat(layout.width, layout.height);
  from.color_family = ZIMG_COLOR_GREY;
  from.pixel_type = ZIMG_PIXEL_WORD;
  from.depth = kWideDepth;
  from.pixel_range = ZIMG_RANGE_LIMITED;
  zimg_image_format to = BaseFormat(layout.ChromaWidth(), layout.ChromaHeight());
  to.color_family = ZIMG_COLOR_GREY;
  to.pixel_type = layout.bit_depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
  to.depth = static_cast<unsigned>(layout.bit_depth);
  to.pixel_range = ZIMG_RANGE_LIMITED;
  // Two luma samples to a chroma sample on a subsampled axis, the odd last
  // one's partner beyond the edge. zimg centres chroma sample j on luma
  // position 2j + 0.5 + left (top): sited on the even columns (lines) it
  // moves half a luma step left (up), sited on the odd lines half a step
  // down.
  const ChromaSiting s = layout.siting;
  const bool subsampled_x = layout.subsampling != Subsampling::k444;
  const bool subsampled_y = layout.subsampling == Subsampling::k420;
  from.active_region.width = subsampled_x ? 2.0 * layout.ChromaWidth() : layout.width;
  from.active_region.height = subsampled_y ? 2.0 * layout.ChromaHeight() : layout.height;
  from.active_region.left =
      subsampled_x && (s == ChromaSiting::kLeft || s == ChromaSiting::kTopLeft || s == ChromaSiting::kBottomLeft)
          ? -0.5
          : 0.0;
  from.active_region.top = !subsampled_y                                                        ? 0.0
                           : s == ChromaSiting::kTopLeft || s == ChromaSiting::kTop             ? -0.5
                           : s == ChromaSiting::kBottomLeft || s == ChromaSiting::kBottom       ? 0.5
                                                                                                : 0.0;
  graph_ = std::make_unique<ZimgPlaneGraph>(from, to);
}

FrameEncoder::~FrameEncoder() = default;

uint16_t* FrameEncoder::WideLine(int32_t plane, int32_t y) const {
  uint8_t* data = wide_chroma[plane - 1].Reserve(static_cast<size_t>(wide_stride_) * layout_.height);
  return reinterpret_cast<uint16_t*>(data + y * wide_stride_);
}

void FrameEncoder::EncodeChroma(const PlanarFrame& out) const {
  for (int32_t p = 1; p < 3; ++p) graph_->Process(WideLine(p, 0), wide_stride_, out.planes[p], out.strides[p]);
}

void RgbToPicture(const RgbImage& image, Picture& picture) {
  const int32_t width = image.width, height = image.height;
  // Interleaved R, G, B to three planes.
  std::vector<uint16_t> planes[3];
  const size_t count = static_cast<size_t>(width) * height;
  for (auto& plane : planes) plane.resize(count);
  for (size_t i = 0; i < count; ++i)
    for (int32_t c = 0; c < 3; ++c) planes[c][i] = image.samples[3 * i + c];
  const ptrdiff_t stride = static_cast<ptrdiff_t>(width) * 2;
  const PlaneView from[3] = {{planes[0].data(), stride}, {planes[1].data(), stride}, {planes[2].data(), stride}};
  PictureMaker({width, height, Subsampling::k444, ChromaSiting::kCentre, image.bit_depth}, RgbInput{2})
      .Make(from, picture);
}

}  // namespace vandrel::render
