#include "render/formats/y4m.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "render/base/digits.h"
#include "render/base/errors.h"

namespace vandrel::render {

namespace {

constexpr size_t kMaxLine = 4096;

bool IsRatio(const std::string& text) {
  const size_t colon = text.find(':');
  return colon != std::string::npos && AllDigits(text.substr(0, colon)) &&
         AllDigits(text.substr(colon + 1));
}

int32_t ParseExtent(const std::string& token, const char* what, const std::string& name) {
  const std::string digits = token.substr(1);
  if (!AllDigits(digits) || std::stol(digits) < 1 || std::stol(digits) > kMaxExtent)
    throw RenderError(name + ": bad frame " + what + " " + Quoted(token) + " in the header (must be 1 to " +
                      std::to_string(kMaxExtent) + ")");
  return static_cast<int32_t>(std::stol(digits));
}

// The C tags, read and written through this one table. The "420jpeg",
// "420mpeg2" and "420paldv" variants exist for 8 bits only; above 8 bits a
// "pNN" suffix follows the plain tag. Plain C420 is jpeg's siting, so at 8
// bits "420jpeg" comes first and is the one written.
struct ChromaTag {
  const char* tag;
  Subsampling subsampling;
  ChromaSiting siting;
  bool eight_bit_only;
};
constexpr ChromaTag kChromaTags[] = {
    {"444", Subsampling::k444, ChromaSiting::kCentre, false},
    {"422", Subsampling::k422, ChromaSiting::kLeft, false},
    {"420jpeg", Subsampling::k420, ChromaSiting::kCentre, true},
    {"420mpeg2", Subsampling::k420, ChromaSiting::kLeft, true},
    {"420paldv", Subsampling::k420, ChromaSiting::kTopLeft, true},
    {"420", Subsampling::k420, ChromaSiting::kCentre, false},
};

// The I tag's letters, read and written through this one table.
struct InterlaceTag {
  char letter;
  FieldOrder fields;
};
constexpr InterlaceTag kInterlaceTags[] = {{'p', FieldOrder::kProgressive},
                                           {'t', FieldOrder::kTopFirst},
                                           {'b', FieldOrder::kBottomFirst},
                                           {'m', FieldOrder::kMixed},
                                           {'?', FieldOrder::kUnknown}};

// "num:den" of IsRatio's digits, each within int32_t.
Rational ParseRatio(const std::string& text) {
  const size_t colon = text.find(':');
  return {static_cast<int32_t>(std::stol(text.substr(0, colon))),
          static_cast<int32_t>(std::stol(text.substr(colon + 1)))};
}

// XCOLORRANGE's values, read and written through this one table; an unknown
// range is written as no tag.
struct RangeTag {
  const char* value;
  Range range;
};
constexpr RangeTag kRangeTags[] = {{"LIMITED", Range::kStudio}, {"FULL", Range::kFull}};

void ParseColourspace(const std::string& tag, Y4mFormat& format, const std::string& name) {
  std::string base = tag;
  int32_t depth = 8;
  if (tag.size() > 4 && tag[3] == 'p' && AllDigits(tag.substr(4))) {
    // 420p10, 422p12, 444p16 ...
    base = tag.substr(0, 3);
    depth = std::stoi(tag.substr(4));
    if (depth <= kMinBitDepth || depth > kMaxBitDepth)
      throw RenderError(name + ": unsupported colourspace " + Quoted("C" + tag));
  }
  format.bit_depth = depth;
  for (const ChromaTag& row : kChromaTags) {
    if (row.tag == base && (!row.eight_bit_only || depth == 8)) {
      format.subsampling = row.subsampling;
      format.siting = row.siting;
      return;
    }
  }
  throw RenderError(name + ": unsupported colourspace " + Quoted("C" + tag) +
                    " (use 4:2:0, 4:2:2 or 4:4:4 at 8 to 16 bits)");
}

// The C tag for a chroma format, siting and depth: the row that says both,
// else the first row for the chroma format at that depth (C420jpeg at 8 bits,
// which is what any siting without a tag of its own is written as).
std::string ChromaTagOf(const FrameLayout& layout) {
  const ChromaTag* nearest = nullptr;
  for (const ChromaTag& row : kChromaTags) {
    if (row.subsampling != layout.subsampling || (row.eight_bit_only && layout.bit_depth != 8)) continue;
    if (row.siting == layout.siting) return row.tag;
    if (nearest == nullptr) nearest = &row;
  }
  return nearest->tag;
}

}  // namespace

FrameLayout Y4mFormat::Layout() const {
  return {width, height, subsampling, siting, bit_depth};
}

int32_t Y4mFormat::ChromaWidth() const { return Layout().ChromaWidth(); }

int32_t Y4mFormat::ChromaHeight() const { return Layout().ChromaHeight(); }


int64_t Y4mFormat::FrameBytes() const { return static_cast<int64_t>(PackedFrameBytes(Layout())); }

int64_t Y4mFrameBytes(const FrameLayout& layout) {
  return static_cast<int64_t>(kY4mFrameLineBytes + PackedFrameBytes(layout));
}

Y4mFormat ParseY4mParameters(const std::string& parameters, const std::string& name) {
  Y4mFormat format;
  bool has_width = false;
  bool has_height = false;
  std::istringstream tokens(parameters);
  std::string token;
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
        if (!IsRatio(value)) throw RenderError(name + ": bad frame rate " + Quoted(token) + " in the header");
        // Frames per second as a fraction: a zero either side is no rate.
        format.presentation.frame_rate = ParseRatio(value);
        if (!format.presentation.frame_rate.Positive())
          throw RenderError(name + ": bad frame rate " + Quoted(token) +
                            " in the header (both numbers must be above 0)");
        break;
      case 'I':
        for (const InterlaceTag& row : kInterlaceTags)
          if (value.size() == 1 && value[0] == row.letter) format.presentation.fields = row.fields;
        break;
      case 'A':
        if (IsRatio(value)) format.presentation.pixel_aspect = ParseRatio(value);
        break;
      case 'X':
        if (value.rfind("COLORRANGE=", 0) == 0) {
          format.range = Range::kUnknown;  // the last tag counts, as any other
          for (const RangeTag& row : kRangeTags)
            if (value.substr(11) == row.value) format.range = row.range;
        }
        break;
      default:
        break;  // other parameters are optional and do not change the picture
    }
  }
  if (!has_width || !has_height)
    throw RenderError(name + ": the header gives no frame " + (has_width ? "height" : "width"));
  return format;
}

char Y4mInterlaceTag(FieldOrder fields) {
  for (const InterlaceTag& row : kInterlaceTags)
    if (row.fields == fields) return row.letter;
  return 'p';
}

std::string Y4mHeader(const Presentation& presentation, const FrameLayout& layout, Range range) {
  const FieldOrder fields =
      presentation.fields == FieldOrder::kUnknown ? FieldOrder::kProgressive : presentation.fields;
  std::string header = "YUV4MPEG2 W" + std::to_string(layout.width) + " H" + std::to_string(layout.height) +
                       " F" + RatioText(presentation.frame_rate) + " I" + Y4mInterlaceTag(fields);
  if (presentation.pixel_aspect) header += " A" + RatioText(*presentation.pixel_aspect);
  header += " C" + ChromaTagOf(layout);
  if (layout.bit_depth > 8) header += "p" + std::to_string(layout.bit_depth);
  for (const RangeTag& row : kRangeTags)
    if (row.range == range) header += std::string(" XCOLORRANGE=") + row.value;
  return header + "\n";
}

void Y4mReader::ReadHeader() {
  const std::string header = ReadLine("header");
  if (header.rfind("YUV4MPEG2", 0) != 0 || (header.size() > 9 && header[9] != ' '))
    throw RenderError(name_ + " is not a YUV4MPEG2 stream");
  format_ = ParseY4mParameters(header.substr(9), name_);
}

Y4mReader::Y4mReader(FILE* file, std::string name, int32_t frames)
    : file_(file), stream_(true), name_(std::move(name)), frame_count_(frames) {
  ReadHeader();
}

Y4mReader::Y4mReader(FILE* file, int64_t file_size, std::string name)
    : file_(file), name_(std::move(name)) {
  std::rewind(file_);
  ReadHeader();

  // Find every frame now: the plug-in needs the clip's last frame number
  // before the first frame, a truncated clip should fail before any output
  // is written, and a range starts anywhere.
  const int64_t frame_bytes = format_.FrameBytes();
  int64_t position = ftello(file_);
  while (position < file_size) {
    const int32_t count = static_cast<int32_t>(frame_starts_.size());
    const std::string line = ReadLine("frame header");
    if (line.rfind("FRAME", 0) != 0 || (line.size() > 5 && line[5] != ' '))
      throw RenderError(name_ + ": frame " + std::to_string(count) + " does not start with FRAME");
    const int64_t start = ftello(file_);
    position = start + frame_bytes;
    if (position > file_size)
      throw RenderError(name_ + ": frame " + std::to_string(count) + " is truncated (" +
                        std::to_string(file_size - start) + " of " + std::to_string(frame_bytes) +
                        " bytes)");
    if (count == INT32_MAX - 1) throw RenderError(name_ + ": too many frames");
    frame_starts_.push_back(start);
    if (fseeko(file_, position, SEEK_SET) != 0) throw RenderError("cannot read " + name_);
  }
  if (frame_starts_.empty()) throw RenderError(name_ + " holds no frames");
  frame_count_ = static_cast<int32_t>(frame_starts_.size());
}

Y4mReader::~Y4mReader() = default;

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

const uint8_t* Y4mReader::ReadFrame(int32_t index, FrameBytes& bytes) {
  const size_t size = static_cast<size_t>(format_.FrameBytes());
  if (stream_) {
    // A stream is read front to back: frames before `index` are passed over.
    bytes.resize(size);
    while (next_frame_ <= index) ReadNext(bytes);
    return bytes.data();
  }
  // Read, not mapped: the slots' buffers are touched once and reused, where
  // a mapping gives every frame fresh pages, and on some virtual machines
  // the first touch of a page costs more than copying it.
  // pread, past the stream's buffer and position, so that threads may read
  // frames side by side.
  const int64_t start = frame_starts_.at(static_cast<size_t>(index));
  bytes.resize(size);
  for (size_t done = 0; done < size;) {
    const ssize_t got = pread(fileno(file_), bytes.data() + done, size - done, static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw RenderError("cannot read frame " + std::to_string(index) + " of " + name_);
    done += static_cast<size_t>(got);
  }
  return bytes.data();
}

void Y4mReader::ReadNext(FrameBytes& bytes) {
  if (std::ungetc(std::fgetc(file_), file_) == EOF)
    throw RenderError(name_ + " ends after " + std::to_string(next_frame_) + " frames; --length gave " +
                      std::to_string(frame_count_));
  const std::string line = ReadLine("frame header");
  if (line.rfind("FRAME", 0) != 0)
    throw RenderError(name_ + ": frame " + std::to_string(next_frame_) + " does not start with FRAME");
  if (std::fread(bytes.data(), 1, bytes.size(), file_) != bytes.size())
    throw RenderError(name_ + ": frame " + std::to_string(next_frame_) + " is truncated");
  ++next_frame_;
  if (next_frame_ == frame_count_ && std::ungetc(std::fgetc(file_), file_) != EOF)
    Note(name_ + " holds more than the " + std::to_string(frame_count_) +
         " frames that --length gave; the rest is not rendered");
}

void UnpackY4mPlanes(const Y4mFormat& format, const uint8_t* in, std::vector<uint16_t> planes[3]) {
  const int32_t max_sample = (1 << format.bit_depth) - 1;
  for (int32_t c = 0; c < 3; ++c) {
    const size_t count = c == 0 ? static_cast<size_t>(format.width) * format.height
                                : static_cast<size_t>(format.ChromaWidth()) * format.ChromaHeight();
    planes[c].resize(count);
    if (format.SampleBytes() == 1) {
      for (size_t i = 0; i < count; ++i) planes[c][i] = in[i];
    } else {
      // Little-endian words; bits above the depth are not part of a valid
      // sample, so out-of-range words are clamped rather than wrapped.
      for (size_t i = 0; i < count; ++i)
        planes[c][i] = static_cast<uint16_t>(std::min<int32_t>(in[2 * i] | (in[2 * i + 1] << 8), max_sample));
    }
    in += count * format.SampleBytes();
  }
}

void PackY4mPlanes(const SampleFrame& frame, int32_t bit_depth, FrameBytes& bytes) {
  const size_t samples = static_cast<size_t>(frame.width) * frame.height;
  const size_t sample_bytes = BytesPerSample(bit_depth);
  bytes.resize(3 * samples * sample_bytes);
  uint8_t* out = bytes.data();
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
