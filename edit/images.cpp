/*
 * Turns the renderer's frames into 8-bit R'G'B' byte rows and encodes those rows in memory as JPEG
 * or PNG. Each converter writes width × height × 3 bytes, line by line with no padding, which is
 * exactly what EncodeJpeg and EncodePng read, so any of them can feed either encoder. FrameToRgb
 * goes through libswscale when the build has it and the layout has a named pixel format.
 * SamplesToRgb and ChannelsToRgb share one Rgb8FromOffsets set up by ScaleOf. The encoders turn
 * libjpeg and libpng errors, which arrive by longjmp, into render::RenderError.
 */
#include "edit/images.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#ifdef VANDREL_FFMPEG
extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#endif

#include "render/base/errors.h"
#include "render/convert/colour.h"
#include "render/formats/pixel_formats.h"

namespace vandrel::edit {

namespace {

// Depth, full or limited range, and matrix code: everything the conversion to 8-bit needs from the
// clip, shared by both converters below.
render::YuvScale ScaleOf(const render::ClipFormat& format) {
  return {format.layout.bit_depth, format.colour.range == render::Range::kFull, format.colour.matrix};
}

#ifdef VANDREL_FFMPEG
// libswscale's coefficients for an H.273 matrix, read as YuvScale reads it:
// a code it does not know, unspecified among them, is BT.709.
const int* SwscaleCoefficients(int32_t matrix) {
  switch (matrix) {
    case 4: return sws_getCoefficients(SWS_CS_FCC);
    case 5:
    case 6: return sws_getCoefficients(SWS_CS_ITU601);
    case 7: return sws_getCoefficients(SWS_CS_SMPTE240M);
    case 9:
    case 10: return sws_getCoefficients(SWS_CS_BT2020);
    default: return sws_getCoefficients(SWS_CS_ITU709);
  }
}
#endif

}  // namespace

// Returns false and leaves `rgb` unspecified when libswscale is absent, the layout has no pixel
// format name, no context can be made, or fewer lines come out than the frame has.
bool FrameToRgb(const render::ClipFormat& format, const render::PlanarFrame& frame, std::vector<uint8_t>& rgb) {
#ifdef VANDREL_FFMPEG
  const render::FrameLayout& layout = frame.layout;
  const char* name = render::PixelFormatNameOf(layout.subsampling, layout.bit_depth);
  const AVPixelFormat pixel_format = name != nullptr ? av_get_pix_fmt(name) : AV_PIX_FMT_NONE;
  if (pixel_format == AV_PIX_FMT_NONE) return false;
  const uint8_t* const planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
  const int strides[3] = {static_cast<int>(frame.strides[0]), static_cast<int>(frame.strides[1]),
                          static_cast<int>(frame.strides[2])};
  SwsContext* context = sws_getContext(layout.width, layout.height, pixel_format, layout.width, layout.height,
                                       AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (context == nullptr) return false;
  const int* const matrix = SwscaleCoefficients(format.colour.matrix);
  // The input range follows the clip; the output is always full range, with brightness 0 and
  // contrast and saturation 1 << 16, which is unity in libswscale's 16.16 fixed point.
  sws_setColorspaceDetails(context, matrix, format.colour.range == render::Range::kFull ? 1 : 0, matrix, 1, 0, 1 << 16,
                           1 << 16);
  rgb.resize(static_cast<size_t>(layout.width) * layout.height * 3);
  uint8_t* out[1] = {rgb.data()};
  // Packed RGB24 with no padding, so each output line is exactly width × 3 bytes, as the encoders
  // expect.
  const int out_stride[1] = {layout.width * 3};
  const int lines = sws_scale(context, planes, strides, 0, layout.height, out, out_stride);
  // A context is made and freed on every call, so no state is kept between frames.
  sws_freeContext(context);
  return lines == layout.height;
#else
  (void)format, (void)frame, (void)rgb;
  return false;
#endif
}

std::vector<uint8_t> ChannelsToRgb(const render::ClipFormat& format, const PixelTriplet* channels, int32_t stride,
                                   int32_t factor, int32_t& width, int32_t& height) {
  const render::Rgb8FromOffsets to_rgb(ScaleOf(format));
  // A channel is the offset shifted left by 14 - depth (or right, above 14
  // bits): back to sample steps.
  const double step = std::ldexp(1.0, format.layout.bit_depth - 14);
  const int32_t source_width = format.layout.width;
  const int32_t source_height = format.layout.height;
  // Rounds up, so a partial block at the right or bottom still makes a pixel: 1918 source columns
  // at factor 4 give 480, the last of which covers only 2 columns.
  width = (source_width + factor - 1) / factor;
  height = (source_height + factor - 1) / factor;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  // One line of blocks at a time: their sums gathered line by line of the
  // source, in the order the channels lie in memory. The sums are exact, so
  // the order does not change them.
  std::vector<int32_t> sums(static_cast<size_t>(width) * 3);
  for (int32_t y = 0; y < height; ++y) {
    const int32_t first = y * factor;
    const int32_t last = std::min(source_height, first + factor);
    std::fill(sums.begin(), sums.end(), 0);
    for (int32_t sy = first; sy < last; ++sy) {
      const PixelTriplet* line = channels + static_cast<size_t>(sy) * stride;
      int32_t* sum = sums.data();
      for (int32_t sx = 0; sx < source_width; sx += factor, sum += 3) {
        const int32_t end = std::min(source_width, sx + factor);
        for (int32_t x = sx; x < end; ++x) {
          sum[0] += line[x].channel[0];
          sum[1] += line[x].channel[1];
          sum[2] += line[x].channel[2];
        }
      }
    }
    uint8_t* out = &rgb[static_cast<size_t>(y) * width * 3];
    for (int32_t x = 0; x < width; ++x) {
      // Counts only the pixels that really lie in this block. In the 1918-wide example, block 479
      // spans columns 1916 to 1917, so with 4 rows the count is 4 × 2 = 8, not 16.
      const int32_t count = (last - first) * (std::min(source_width, (x + 1) * factor) - x * factor);
      // Averages the block and returns to sample steps in one factor: at depth 10, step is 2^-4,
      // so a block summing 8 × 1600 gives 1600 / 16 = 100 per channel.
      const double unit = step / count;
      const int32_t* sum = &sums[static_cast<size_t>(x) * 3];
      to_rgb(sum[0] * unit, sum[1] * unit, sum[2] * unit, out + static_cast<size_t>(x) * 3);
    }
  }
  return rgb;
}

std::vector<uint8_t> SamplesToRgb(const render::ClipFormat& format, const render::SampleFrame& samples) {
  const render::Rgb8FromOffsets to_rgb(ScaleOf(format));
  // Half the sample range, 128 at 8 bits and 512 at 10, so that each sample becomes a signed
  // offset from the middle, as Rgb8FromOffsets takes it.
  const int32_t mid = 1 << (format.layout.bit_depth - 1);
  const size_t pixels = static_cast<size_t>(samples.width) * samples.height;
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < pixels; ++i)
    to_rgb(samples.planes[0][i] - mid, samples.planes[1][i] - mid, samples.planes[2][i] - mid, &rgb[i * 3]);
  return rgb;
}

namespace {

// The libjpeg error manager must be the first member, so that the info->err pointer that libjpeg
// hands back can be cast to the whole struct to reach `jump`.
struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// Replaces libjpeg's default error_exit, which would end the process, with a jump back into
// EncodeJpeg.
[[noreturn]] void JpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

}  // namespace

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int32_t quality) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegError;
  // jpeg_mem_dest allocates this buffer with malloc and grows it, so it is released with free on
  // both the normal and the error path.
  unsigned char* memory = nullptr;
  unsigned long size = 0;
  // Nothing with a destructor lives between setjmp and the calls below.
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&info);
    std::free(memory);
    throw render::RenderError("cannot encode a frame as JPEG");
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &memory, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  // The fast integer DCT trades a little accuracy for speed, which is enough for frames drawn
  // while scrubbing.
  info.dct_method = JDCT_IFAST;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // `rgb` must hold at least width × height × 3 bytes; the cast only satisfies libjpeg's
    // non-const row type, and the rows are only read.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(info.next_scanline) * width * 3]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> bytes(memory, memory + size);
  std::free(memory);
  return bytes;
}

namespace {

// Write callback: libpng hands over each chunk of encoded bytes, and they are appended to the
// vector passed as the I/O pointer.
void PngAppend(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Everything goes straight into the vector, so there is nothing to flush.
void PngFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // A null `info` covers both failures, since it is never created when `png` is null, and either
  // one is reported as bad_alloc.
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw render::RenderError("cannot encode a frame as PNG");
  }
  png_set_write_fn(png, &bytes, PngAppend, PngFlush);
  // Speed over size: the page fetches one at every settled scrub.
  png_set_compression_level(png, 1);
  // The sub filter alone, with no per-row search among filters, keeps encoding cheap, to match the
  // low compression level.
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(&rgb[static_cast<size_t>(y) * width * 3]));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

}  // namespace vandrel::edit
