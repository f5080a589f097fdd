/*
 * Reads and writes YUV4MPEG2 streams. ParseY4mParameters turns the header's tokens into a
 * Y4mFormat, which derives the frame layout and the byte size of each frame. Y4mReader works in
 * one of two modes. Its stream constructor trusts a frame count from the caller. Its file
 * constructor scans every frame up front and then seeks back to the first one. ReadFrame hands out
 * plane views into the reader's own buffers, which the next ReadFrame reuses. Y4mHeader and
 * EncodeY4mFrame write the output side, with 4:4:4 planes after each FRAME line.
 */
#include "render/y4m.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "render/channels.h"
#include "render/errors.h"

namespace vandrel::render {

namespace {

// Caps both the stream header and each frame header, so that a file with no newline cannot grow a
// line without bound.
constexpr size_t kMaxLine = 4096;

bool AllDigits(const std::string& text) {
  // At most 9 digits, so std::stol and the int32 casts below cannot overflow: 999999999 still
  // fits.
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsRatio(const std::string& text) {
  const size_t colon = text.find(':');
  return colon != std::string::npos && AllDigits(text.substr(0, colon)) &&
         AllDigits(text.substr(colon + 1));
}

// Takes the whole token, such as "W1920", and drops its one-letter tag before checking the digits.
int32_t ParseExtent(const std::string& token, const char* what, const std::string& name) {
  const std::string digits = token.substr(1);
  if (!AllDigits(digits) || std::stol(digits) < 1 || std::stol(digits) > kMaxExtent)
    throw RenderError(name + ": bad frame " + what + " '" + token + "' in the header (must be 1 to " +
                      std::to_string(kMaxExtent) + ")");
  return static_cast<int32_t>(std::stol(digits));
}

void ParseColourspace(const std::string& tag, Y4mFormat& format, const std::string& name) {
  std::string base = tag;
  int32_t depth = 8;
  // "420p10" gives base "420" and depth 10. "420paldv" also has 'p' at index 3, but "aldv" is not
  // all digits, so it stays a whole tag at depth 8.
  if (tag.size() > 4 && tag[3] == 'p' && AllDigits(tag.substr(4))) {
    // 420p10, 422p12, 444p16 ...
    base = tag.substr(0, 3);
    depth = std::stoi(tag.substr(4));
    if (depth <= kMinBitDepth || depth > kMaxBitDepth)
      throw RenderError(name + ": unsupported colourspace 'C" + tag + "'");
  }
  format.bit_depth = depth;
  format.cosited_horizontally = false;
  format.cosited_vertically = false;
  // The siting flags are reset above, so plain "420" and "444" are centre-sited. The jpeg, mpeg2
  // and paldv names are only reachable without a depth suffix.
  if (base == "444") {
    format.subsampling = Subsampling::k444;
  } else if (base == "422") {
    format.subsampling = Subsampling::k422;
    format.cosited_horizontally = true;
  } else if (base == "420" || (depth == 8 && base == "420jpeg")) {
    format.subsampling = Subsampling::k420;
  } else if (depth == 8 && base == "420mpeg2") {
    format.subsampling = Subsampling::k420;
    format.cosited_horizontally = true;
  } else if (depth == 8 && base == "420paldv") {
    format.subsampling = Subsampling::k420;
    format.cosited_horizontally = true;
    format.cosited_vertically = true;
  } else {
    throw RenderError(name + ": unsupported colourspace 'C" + tag +
                      "' (use 4:2:0, 4:2:2 or 4:4:4 at 8 to 16 bits)");
  }
}

}  // namespace

FrameLayout Y4mFormat::Layout() const {
  // Not horizontally cosited gives centre siting. Horizontally only gives left, which covers 4:2:2
  // and mpeg2. Both axes give top-left, as paldv does.
  const ChromaSiting siting = !cosited_horizontally ? ChromaSiting::kCentre
                              : cosited_vertically  ? ChromaSiting::kTopLeft
                                                    : ChromaSiting::kLeft;
  return {width, height, subsampling, siting, bit_depth};
}

int32_t Y4mFormat::ChromaWidth() const { return Layout().ChromaWidth(); }

int32_t Y4mFormat::ChromaHeight() const { return Layout().ChromaHeight(); }

Range Y4mFormat::ColourRange() const {
  if (colour_range == "FULL") return Range::kFull;
  if (colour_range == "LIMITED") return Range::kStudio;
  return Range::kUnknown;
}

int64_t Y4mFormat::FrameBytes() const {
  // Luma plus two chroma planes, times the bytes per sample S. A 4:4:4 frame of 4 by 2 takes (8 +
  // 2·8)·S bytes.
  return (int64_t{width} * height + 2 * int64_t{ChromaWidth()} * ChromaHeight()) * SampleBytes();
}

Y4mFormat ParseY4mParameters(const std::string& parameters, const std::string& name) {
  Y4mFormat format;
  bool has_width = false;
  bool has_height = false;
  std::istringstream tokens(parameters);
  std::string token;
  // Stream extraction yields only non-empty tokens, so token[0] is safe. A repeated parameter
  // simply overwrites the earlier one.
  while (tokens >> token) {
    const std::string value = token.substr(1);
    switch (token[0]) {
      case 'W':
        format.width = ParseExtent(token, "width", name);
        has_width = true;
        break;
      case 'H':
        format.height = ParseExtent(token, "height", name);
        has_height = true;
        break;
      case 'C':
        ParseColourspace(value, format, name);
        break;
      case 'F':
        if (!IsRatio(value)) throw RenderError(name + ": bad frame rate '" + token + "' in the header");
        // Frames per second as a fraction: a zero either side is no rate.
        if (std::stol(value) == 0 || std::stol(value.substr(value.find(':') + 1)) == 0)
          throw RenderError(name + ": bad frame rate '" + token +
                            "' in the header (both numbers must be above 0)");
        format.frame_rate = value;
        break;
      case 'I':
        // An unknown interlace or aspect value is ignored, and the format keeps its default.
        if (value.size() == 1 && std::strchr("ptbm?", value[0]) != nullptr) format.interlace = value;
        break;
      case 'A':
        if (IsRatio(value)) format.pixel_aspect = value;
        break;
      case 'X':
        // "XCOLORRANGE=FULL" stores "FULL". Any value other than FULL or LIMITED maps to
        // Range::kUnknown in ColourRange.
        if (value.rfind("COLORRANGE=", 0) == 0) format.colour_range = value.substr(11);
        break;
      default:
        break;  // other parameters are optional and do not change the picture
    }
  }
  // When both are missing, the message names the width.
  if (!has_width || !has_height)
    throw RenderError(name + ": the header gives no frame " + (has_width ? "height" : "width"));
  return format;
}

std::string Y4mHeader(const Y4mFormat& like, const FrameLayout& layout, Range range) {
  std::string header = "YUV4MPEG2 W" + std::to_string(layout.width) + " H" + std::to_string(layout.height) +
                       " F" + like.frame_rate + " I" + (like.interlace == "?" ? "p" : like.interlace);
  if (!like.pixel_aspect.empty()) header += " A" + like.pixel_aspect;
  // Any sampling that is not 4:4:4 or 4:2:2 is written as C420.
  header += layout.subsampling == Subsampling::k444 ? " C444" : layout.subsampling == Subsampling::k422 ? " C422" : " C420";
  // Deeper samples take a "pNN" suffix and no siting tag. A 4:2:2 or 4:4:4 stream at 8 bits gets
  // no suffix at all.
  if (layout.bit_depth > 8) {
    header += "p" + std::to_string(layout.bit_depth);
  } else if (layout.subsampling == Subsampling::k420) {
    // Plain C420 means jpeg's siting; other sitings have no tag and are
    // written as the nearest one that has.
    if (layout.siting == ChromaSiting::kLeft) {
      header += "mpeg2";
    } else if (layout.siting == ChromaSiting::kTopLeft) {
      header += "paldv";
    } else {
      header += "jpeg";
    }
  }
  if (range == Range::kFull) header += " XCOLORRANGE=FULL";
  if (range == Range::kStudio) header += " XCOLORRANGE=LIMITED";
  return header + "\n";
}

void Y4mReader::ReadHeader() {
  const std::string header = ReadLine("header");
  // The magic must be followed by a space or end the line. A bare "YUV4MPEG2" then fails for
  // lacking a width.
  if (header.rfind("YUV4MPEG2", 0) != 0 || (header.size() > 9 && header[9] != ' '))
    throw RenderError(name_ + " is not a YUV4MPEG2 stream");
  format_ = ParseY4mParameters(header.substr(9), name_);
}

// Stream mode cannot seek, so the frame count comes from the caller and is checked frame by frame
// in ReadFrame.
Y4mReader::Y4mReader(FILE* file, std::string name, int32_t frames)
    : file_(file), stream_(true), name_(std::move(name)), frame_count_(frames) {
  ReadHeader();
}

Y4mReader::Y4mReader(FILE* file, int64_t file_size, std::string name)
    : file_(file), name_(std::move(name)) {
  std::rewind(file_);
  ReadHeader();

  // Count the frames now: the plug-in needs the clip's last frame number
  // before the first frame, and a truncated clip should fail before any
  // output is written.
  const int64_t frame_bytes = format_.FrameBytes();
  const int64_t first = ftello(file_);
  int64_t position = first;
  // Each pass reads one FRAME line and then jumps over frame_bytes of planes. With the header
  // ending at 100 and 24-byte frames, the FRAME line ends at 106 and position becomes 130. A
  // 130-byte file therefore holds one frame, and a 120-byte file fails as truncated.
  while (position < file_size) {
    const std::string line = ReadLine("frame header");
    if (line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' '))
      throw RenderError(name_ + ": frame " + std::to_string(frame_count_) +
                        " does not start with FRAME");
    position = ftello(file_) + frame_bytes;
    if (position > file_size)
      throw RenderError(name_ + ": frame " + std::to_string(frame_count_) + " is truncated (" +
                        std::to_string(file_size - ftello(file_)) + " of " +
                        std::to_string(frame_bytes) + " bytes)");
    if (frame_count_ == INT32_MAX - 1) throw RenderError(name_ + ": too many frames");
    ++frame_count_;
    if (fseeko(file_, position, SEEK_SET) != 0) throw RenderError("cannot read " + name_);
  }
  if (frame_count_ == 0) throw RenderError(name_ + " holds no frames");
  // Seeks back so that the first ReadFrame starts at frame 0's header.
  if (fseeko(file_, first, SEEK_SET) != 0) throw RenderError("cannot read " + name_);
}

// Returns the line without its newline. EOF before any byte reports the line as missing, and EOF
// partway reports it as cut off.
std::string Y4mReader::ReadLine(const char* what) {
  std::string line;
  for (;;) {
    const int c = std::fgetc(file_);
    if (c == '\n') return line;
    if (c == EOF)
      throw RenderError(name_ + ": " + what + (line.empty() ? " missing" : " is cut off"));
    if (line.size() == kMaxLine) throw RenderError(name_ + ": " + what + " is too long");
    line.push_back(static_cast<char>(c));
  }
}

void Y4mReader::ReadFrame(PlaneView planes[3]) {
  // Peeks one byte and pushes it back, so running out before the promised count is reported as too
  // few frames, not as a missing line.
  if (stream_ && std::ungetc(std::fgetc(file_), file_) == EOF)
    throw RenderError(name_ + " ends after " + std::to_string(next_frame_) + " frames; --length gave " +
                      std::to_string(frame_count_));
  const std::string line = ReadLine("frame header");
  if (line.rfind("FRAME", 0) != 0)
    throw RenderError(name_ + ": frame " + std::to_string(next_frame_) + " does not start with FRAME");
  bytes_.resize(static_cast<size_t>(format_.FrameBytes()));
  if (std::fread(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size())
    throw RenderError(name_ + ": frame " + std::to_string(next_frame_) + " is truncated");
  const FrameLayout layout = format_.Layout();
  // At depth 10 this is 1023, so a stored word of 0x0500 (1280) reads as 1023.
  const int32_t max_sample = (1 << format_.bit_depth) - 1;
  const uint8_t* in = bytes_.data();
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t width = layout.PlaneWidth(c);
    const size_t count = static_cast<size_t>(width) * layout.PlaneHeight(c);
    // One-byte samples are viewed in place in bytes_, with a stride of width bytes. Words are
    // copied into words_[c], with a stride of width·2.
    if (format_.SampleBytes() == 1) {
      planes[c] = {in, width};
    } else {
      // Little-endian words; bits above the depth are not part of a valid
      // sample, so out-of-range words are clamped rather than wrapped.
      words_[c].resize(count);
      for (size_t i = 0; i < count; ++i)
        words_[c][i] = static_cast<uint16_t>(std::min<int32_t>(in[2 * i] | (in[2 * i + 1] << 8), max_sample));
      planes[c] = {words_[c].data(), width * 2};
    }
    in += count * format_.SampleBytes();
  }
  ++next_frame_;
  // Extra data after the promised count is only noted, and the rest of the stream is left unread.
  if (stream_ && next_frame_ == frame_count_ && std::ungetc(std::fgetc(file_), file_) != EOF)
    Note(name_ + " holds more than the " + std::to_string(frame_count_) +
         " frames that --length gave; the rest is not rendered");
}

// Writes the marker without its terminating NUL, then three full-size planes. Samples above 8 bits
// are written as little-endian words.
void EncodeY4mFrame(const SampleFrame& frame, int32_t bit_depth, std::vector<uint8_t>& bytes) {
  static const char kMarker[] = "FRAME\n";
  const size_t samples = static_cast<size_t>(frame.width) * frame.height;
  const size_t sample_bytes = bit_depth > 8 ? 2 : 1;
  bytes.resize(6 + 3 * samples * sample_bytes);
  std::memcpy(bytes.data(), kMarker, 6);
  uint8_t* out = bytes.data() + 6;
  for (const auto& plane : frame.planes) {
    if (sample_bytes == 1) {
      for (size_t i = 0; i < samples; ++i) *out++ = static_cast<uint8_t>(plane[i]);
    } else {
      for (size_t i = 0; i < samples; ++i) {
        *out++ = static_cast<uint8_t>(plane[i] & 0xff);
        *out++ = static_cast<uint8_t>(plane[i] >> 8);
      }
    }
  }
}

}  // namespace vandrel::render
