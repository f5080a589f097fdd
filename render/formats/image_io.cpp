/*
 * Decodes PNG and JPEG files into RgbImage's 16-bit samples and writes 8-bit RGB PNGs. Each public
 * function hands its FILE to an anonymous-namespace worker that owns the libpng or libjpeg structs
 * and returns false on failure, leaving text in a state record that the caller turns into a
 * RenderError. Workers fill plain Read records first, and DecodePng and DecodeJpeg then copy those
 * into RgbImage. Upright is a separate step that applies a JPEG's EXIF orientation through
 * TurnPlane.
 */
#include "render/formats/image_io.h"

// libjpeg's header needs FILE and size_t declared first.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/formats/orientation.h"
#include "render/formats/y4m.h"

namespace vandrel::render {

namespace {

// The decoders report errors by longjmp. Everything that must survive the
// jump lives in the caller's frame and is reached through these records, so
// no object with a destructor is live in the frame that calls setjmp.
struct PngState {
  // Its users zero-initialise it, so the message is a terminated string even when a failure sets
  // no text.
  char message[200];
};

// Copies libpng's error text into the PngState given at creation, then jumps back to the setjmp in
// ReadPng or WritePngRows, which destroy the structs and return false.
void PngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof(state->message), "%s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// rows holds pointers into bytes, so bytes must not be resized once rows are set.
struct PngRead {
  std::vector<uint8_t> bytes;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0;
  bool alpha = false;
};

bool ReadPng(FILE* file, PngState& state, PngRead& read) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // setjmp returns non-zero when PngError jumps, and any failing libpng call below comes back
  // here.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  read.width = png_get_image_width(png, info);
  read.height = png_get_image_height(png, info);
  // Checked before any pixel memory is allocated, so an oversized header fails with its own
  // message instead of a huge resize.
  if (read.width > static_cast<png_uint_32>(kMaxExtent) ||
      read.height > static_cast<png_uint_32>(kMaxExtent)) {
    std::snprintf(state.message, sizeof(state.message), "larger than %dx%d", kMaxExtent, kMaxExtent);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int colour_type = png_get_color_type(png, info);
  // Palettes and low-depth grey expand to 8 bits and grey becomes RGB, so after the update every
  // image is RGB at 8 or 16 bits.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8)
    png_set_expand_gray_1_2_4_to_8(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  // Recorded before stripping. An alpha channel and a tRNS chunk both count, though the
  // transparency itself is discarded.
  read.alpha = (colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_set_strip_alpha(png);
  // Lets png_read_image run all passes of an interlaced file into the full rows.
  png_set_interlace_handling(png);
  // Must follow the transforms, so that rowbytes and the bit depth describe the RGB rows: 3 bytes
  // a pixel at 8 bits, 6 at 16.
  png_read_update_info(png, info);
  read.bit_depth = png_get_bit_depth(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  read.bytes.resize(row_bytes * read.height);
  read.rows.resize(read.height);
  for (png_uint_32 y = 0; y < read.height; ++y) read.rows[y] = &read.bytes[y * row_bytes];
  png_read_image(png, read.rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// manager must stay the first member, because JpegErrorExit and JpegMessage cast libjpeg's err
// pointer back to the whole record.
struct JpegState {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool truncated;
};

// libjpeg's fatal-error hook: it formats the message into the state and jumps to ReadJpeg's setjmp
// instead of exiting.
void JpegErrorExit(j_common_ptr info) {
  auto* state = reinterpret_cast<JpegState*>(info->err);
  (*info->err->format_message)(info, state->message);
  std::longjmp(state->jump, 1);
}

// Warnings are silent, but a file that ends early is not a picture: libjpeg
// would fill the rest with grey.
void JpegMessage(j_common_ptr info, int level) {
  auto* state = reinterpret_cast<JpegState*>(info->err);
  // A negative level is a warning, and JWRN_JPEG_EOF marks data that ran out. ReadJpeg turns it
  // into a failure after decoding.
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) state->truncated = true;
}

struct JpegRead {
  std::vector<uint8_t> bytes;  // R, G, B per pixel
  JDIMENSION width = 0, height = 0;
  bool cmyk = false;
  int orientation = 1;
};

// EXIF's orientation tag (0x0112) in an APP1 "Exif" marker's TIFF data, 1
// to 8; 1 when it is missing or malformed.
int ExifOrientation(const uint8_t* data, size_t size) {
  // Needs the six-byte Exif header plus the TIFF header: the byte order, then the first
  // directory's offset at 4.
  if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* tiff = data + 6;
  const size_t length = size - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 1;
  // Reads at a TIFF offset in the file's byte order. For little-endian bytes 0x12 0x01, u16 gives
  // 0x0112.
  const auto u16 = [&](size_t at) -> uint32_t {
    return little ? tiff[at] | tiff[at + 1] << 8 : tiff[at] << 8 | tiff[at + 1];
  };
  const auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const size_t directory = u32(4);
  if (directory + 2 > length) return 1;
  const uint32_t entries = u16(directory);
  for (uint32_t i = 0; i < entries; ++i) {
    // Each entry is 12 bytes: tag, type, count and a four-byte value field. An entry past the data
    // ends the search with 1.
    const size_t entry = directory + 2 + 12 * static_cast<size_t>(i);
    if (entry + 12 > length) return 1;
    if (u16(entry) != 0x0112) continue;
    const uint32_t value = u16(entry + 8);  // a SHORT, first in its field
    // Type 3 is SHORT. Any other type, or a value outside 1 to 8, gives 1.
    return u16(entry + 2) == 3 && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
  }
  return 1;
}

bool ReadJpeg(FILE* file, JpegState& state, JpegRead& read) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&state.manager);
  state.manager.error_exit = JpegErrorExit;
  state.manager.emit_message = JpegMessage;
  state.truncated = false;
  // Reached again by longjmp from JpegErrorExit on any libjpeg error, including errors in
  // jpeg_read_header.
  if (setjmp(state.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  // Keeps APP1 markers of up to 0xffff bytes, so their EXIF data is still there after the header
  // is read.
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&info, TRUE);
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next)
    if (marker->marker == JPEG_APP0 + 1) read.orientation = ExifOrientation(marker->data, marker->data_length);
  // libjpeg gives CMYK's four samples (YCCK too, converted); they become
  // R'G'B' here. Adobe's files, the usual CMYK JPEGs, store them inverted.
  read.cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  const bool inverted = read.cmyk && info.saw_Adobe_marker;
  info.out_color_space = read.cmyk ? JCS_CMYK : JCS_RGB;
  // Sets output_width and output_height without starting decompression, so the limit is checked
  // before the row buffer is allocated.
  jpeg_calc_output_dimensions(&info);
  if (info.output_width > static_cast<JDIMENSION>(kMaxExtent) ||
      info.output_height > static_cast<JDIMENSION>(kMaxExtent)) {
    std::snprintf(state.message, sizeof(state.message), "larger than %dx%d", kMaxExtent, kMaxExtent);
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  read.width = info.output_width;
  read.height = info.output_height;
  read.bytes.resize(static_cast<size_t>(read.width) * read.height * 3);
  // One line of four-sample CMYK, reused for every scanline. It is empty for RGB, which libjpeg
  // writes straight into bytes.
  std::vector<uint8_t> cmyk(read.cmyk ? static_cast<size_t>(read.width) * 4 : 0);
  while (info.output_scanline < info.output_height) {
    // output_scanline is the next line libjpeg will return, so it selects the destination row
    // before the read.
    uint8_t* const rgb = &read.bytes[static_cast<size_t>(info.output_scanline) * read.width * 3];
    JSAMPROW row = read.cmyk ? cmyk.data() : rgb;
    jpeg_read_scanlines(&info, &row, 1);
    // Each ink takes its share of the light that black leaves: R = (1 - C)(1 - K).
    for (size_t x = 0; read.cmyk && x < read.width; ++x) {
      const uint8_t* const ink = &cmyk[4 * x];
      // Not inverted, ink C 0 and K 127 give black 128 and R = (255 * 128 + 127) / 255 = 128. The
      // +127 rounds to the nearest value.
      const int black = inverted ? ink[3] : 255 - ink[3];
      for (int c = 0; c < 3; ++c) rgb[3 * x + c] = static_cast<uint8_t>(((inverted ? ink[c] : 255 - ink[c]) * black + 127) / 255);
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  // Checked only after finishing, because the end-of-data warning does not stop decoding.
  if (state.truncated) {
    std::snprintf(state.message, sizeof(state.message), "the file ends early");
    return false;
  }
  return true;
}

struct PngWrite {
  const std::vector<uint8_t>* rgb;
  int32_t width, height;
};

bool WritePngRows(FILE* file, PngState& state, const PngWrite& write) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, PngError, PngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  // 8-bit RGB without interlacing. rgb must hold width * height * 3 bytes, written one row at a
  // time.
  png_set_IHDR(png, info, write.width, write.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < write.height; ++y)
    png_write_row(png, &(*write.rgb)[static_cast<size_t>(y) * write.width * 3]);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

RgbImage DecodePng(FILE* file, const std::string& name) {
  // Decoding starts at byte 0 whatever the file's position was.
  std::rewind(file);
  PngState state{};
  PngRead read;
  if (!ReadPng(file, state, read))
    throw RenderError(name + ": cannot decode the PNG image (" + state.message + ")");
  RgbImage image;
  image.width = static_cast<int32_t>(read.width);
  image.height = static_cast<int32_t>(read.height);
  // libpng gives 16-bit samples big-endian, so bytes 0x01 0x02 become 258. At 8 bits each byte is
  // one sample.
  image.bit_depth = read.bit_depth == 16 ? 16 : 8;
  image.alpha_dropped = read.alpha;
  const size_t count = static_cast<size_t>(image.width) * image.height * 3;
  image.samples.resize(count);
  for (size_t i = 0; i < count; ++i)
    image.samples[i] = image.bit_depth == 16
                           ? static_cast<uint16_t>((read.bytes[2 * i] << 8) | read.bytes[2 * i + 1])
                           : read.bytes[i];
  return image;
}

RgbImage DecodeJpeg(FILE* file, const std::string& name) {
  std::rewind(file);
  JpegState state{};
  JpegRead read;
  if (!ReadJpeg(file, state, read))
    throw RenderError(name + ": cannot decode the JPEG image (" + state.message + ")");
  RgbImage image;
  image.width = static_cast<int32_t>(read.width);
  image.height = static_cast<int32_t>(read.height);
  // Widens each byte into a 16-bit sample, and bit_depth keeps its default of 8.
  image.samples.assign(read.bytes.begin(), read.bytes.end());
  image.from_cmyk = read.cmyk;
  image.orientation = read.orientation;
  return image;
}

RgbImage Upright(const RgbImage& image) {
  // The copy gives the result a samples vector of the right size, since turning keeps width times
  // height. TurnPlane then overwrites every pixel.
  RgbImage upright = image;
  upright.orientation = 1;
  if (SwapsAxes(image.orientation)) std::swap(upright.width, upright.height);
  // A pixel's three samples move together, as one sample of their size.
  const size_t pixel = 3 * sizeof(uint16_t);
  // Strides are in bytes: a stored line is width * 6 bytes, and the seen line uses the width after
  // any swap.
  TurnPlane(image.orientation, reinterpret_cast<const uint8_t*>(image.samples.data()),
            static_cast<ptrdiff_t>(image.width * pixel), image.width, image.height, pixel,
            reinterpret_cast<uint8_t*>(upright.samples.data()), static_cast<ptrdiff_t>(upright.width * pixel));
  return upright;
}

// Commits only after the whole PNG is written. On a throw the OutputFile stays uncommitted.
void WritePng(OutputFile& out, int32_t width, int32_t height, const std::vector<uint8_t>& rgb) {
  PngState state{};
  if (!WritePngRows(out.file(), state, PngWrite{&rgb, width, height}))
    throw RenderError("cannot write " + out.name() + " (" + state.message + ")");
  out.Commit();
}

void WritePng(const std::string& path, int32_t width, int32_t height,
              const std::vector<uint8_t>& rgb) {
  OutputRules rules;
  rules.replace = true;
  OutputFile out(path, rules);
  WritePng(out, width, height, rgb);
}

}  // namespace vandrel::render
