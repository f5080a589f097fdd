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
#include <libswscale/swscale.h>
}
#endif

#include "render/convert/colour.h"
#include "render/base/errors.h"

namespace vandrel::edit {

namespace {

render::YuvScale ScaleOf(const render::ClipFormat& format) {
  return {format.layout.bit_depth, format.colour.range == render::Range::kFull};
}

}  // namespace

bool FrameToRgb(const render::ClipFormat& format, const render::PlanarFrame& frame, std::vector<uint8_t>& rgb) {
#ifdef VANDREL_FFMPEG
  static const AVPixelFormat kFormats[3][3] = {
      // 8, 10, 12 bits, little-endian words above 8, as the frames are written
      {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P12LE},
      {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV422P12LE},
      {AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUV444P12LE},
  };
  const render::FrameLayout& layout = frame.layout;
  const int depth = layout.bit_depth == 8 ? 0 : layout.bit_depth == 10 ? 1 : layout.bit_depth == 12 ? 2 : -1;
  if (depth < 0) return false;
  const int row = layout.subsampling == render::Subsampling::k420 ? 0 : layout.subsampling == render::Subsampling::k422 ? 1 : 2;
  const uint8_t* const planes[3] = {frame.planes[0], frame.planes[1], frame.planes[2]};
  const int strides[3] = {static_cast<int>(frame.strides[0]), static_cast<int>(frame.strides[1]),
                          static_cast<int>(frame.strides[2])};
  SwsContext* context = sws_getContext(layout.width, layout.height, kFormats[row][depth], layout.width, layout.height,
                                       AV_PIX_FMT_RGB24, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (context == nullptr) return false;
  const int* const matrix = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(context, matrix, format.colour.range == render::Range::kFull ? 1 : 0, matrix, 1, 0, 1 << 16,
                           1 << 16);
  rgb.resize(static_cast<size_t>(layout.width) * layout.height * 3);
  uint8_t* out[1] = {rgb.data()};
  const int out_stride[1] = {layout.width * 3};
  const int lines = sws_scale(context, planes, strides, 0, layout.height, out, out_stride);
  sws_freeContext(context);
  return lines == layout.height;
#else
  (void)format, (void)frame, (void)rgb;
  return false;
#endif
}

std::vector<uint8_t> ChannelsToRgb(const render::ClipFormat& format, const PixelTriplet* channels, int32_t stride,
                                   int32_t factor, int32_t& width, int32_t& height) {
  const render::YuvScale scale = ScaleOf(format);
  // A channel is the offset shifted left by 14 - depth (or right, above 14
  // bits): back to sample steps.
  const double step = std::ldexp(1.0, format.layout.bit_depth - 14);
  width = (format.layout.width + factor - 1) / factor;
  height = (format.layout.height + factor - 1) / factor;
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      int32_t sums[3] = {};
      int32_t count = 0;
      for (int32_t sy = y * factor; sy < std::min(format.layout.height, (y + 1) * factor); ++sy)
        for (int32_t sx = x * factor; sx < std::min(format.layout.width, (x + 1) * factor); ++sx, ++count)
          for (int c = 0; c < 3; ++c) sums[c] += channels[static_cast<size_t>(sy) * stride + sx].channel[c];
      const double unit = step / count;
      render::OffsetsToRgb8(scale, sums[0] * unit, sums[1] * unit, sums[2] * unit,
                            &rgb[(static_cast<size_t>(y) * width + x) * 3]);
    }
  return rgb;
}

std::vector<uint8_t> SamplesToRgb(const render::ClipFormat& format, const render::SampleFrame& samples) {
  const render::YuvScale scale = ScaleOf(format);
  const int32_t mid = 1 << (format.layout.bit_depth - 1);
  const size_t pixels = static_cast<size_t>(samples.width) * samples.height;
  std::vector<uint8_t> rgb(pixels * 3);
  for (size_t i = 0; i < pixels; ++i)
    render::OffsetsToRgb8(scale, samples.planes[0][i] - mid, samples.planes[1][i] - mid, samples.planes[2][i] - mid,
                          &rgb[i * 3]);
  return rgb;
}

namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void JpegError(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1); }

}  // namespace

std::vector<uint8_t> EncodeJpeg(const std::vector<uint8_t>& rgb, int32_t width, int32_t height, int32_t quality) {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = JpegError;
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
  info.dct_method = JDCT_IFAST;
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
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

void PngAppend(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgb, int32_t width, int32_t height) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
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
