// Hands vandrel-render's readers what a user might: the first byte picks
// one, the rest is its input. YUV4MPEG2 streams (a seekable file whose
// frames are counted, or a stream of a given length), --key, --size, --kar
// and count arguments, keyframe blocks with a clip size and length.
//
// Each must either succeed or end with one clear error: a RenderError or
// UsageError whose message is one non-empty line. Anything else thrown, a
// crash or a leak aborts. What succeeds is checked too: a parsed key prints
// and parses back to itself, a checked block gives crops inside the frame.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "keyframes/crop_at_frame.h"
#include "render/cli/arguments.h"
#include "render/base/errors.h"
#include "render/keys/keys.h"
#include "render/formats/y4m.h"

namespace {

using namespace vandrel;
using namespace vandrel::render;

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "render input fuzzer: %s\n", what);
    std::abort();
  }
}

// One readable line: no line break, no control character that a terminal
// would act on.
void CheckMessage(const std::string& message) {
  Check(!message.empty(), "an error without a message");
  for (const char c : message)
    Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f, "an error message with a control character");
}

// The stream in memory as the FILE the reader takes.
void ReadStream(const uint8_t* data, size_t size, int32_t stream_frames) {
  if (size == 0) return;  // fmemopen refuses an empty buffer
  FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  Check(file != nullptr, "fmemopen failed");
  try {
    Y4mReader reader = stream_frames > 0 ? Y4mReader(file, "input", stream_frames)
                                         : Y4mReader(file, static_cast<int64_t>(size), "input");
    const Y4mFormat& format = reader.format();
    Check(format.width >= 1 && format.width <= kMaxExtent && format.height >= 1 && format.height <= kMaxExtent,
          "a frame size outside 1 to kMaxExtent");
    FrameBytes bytes;
    std::vector<uint16_t> planes[3];
    const size_t luma = static_cast<size_t>(format.width) * format.height;
    const size_t chroma = static_cast<size_t>(format.ChromaWidth()) * format.ChromaHeight();
    for (int32_t i = 0; i < reader.frame_count(); ++i) {
      UnpackY4mPlanes(format, reader.ReadFrame(i, bytes), planes);
      Check(planes[0].size() == luma && planes[1].size() == chroma && planes[2].size() == chroma,
            "planes of another size");
    }
    // A header for the output of every size the stream allows.
    Check(Y4mHeader(format.presentation, format.Layout(), format.range).back() == '\n', "a header line");
  } catch (const RenderError& error) {
    CheckMessage(error.what());
  }
  std::fclose(file);
}

void ParseKeyBack(const std::string& text) {
  try {
    KeyRequest key = ParseKey(text);
    std::string again = std::to_string(key.frame) + ":";
    if (key.rectangle) {
      Check(key.width > 0 && key.height > 0 && key.left >= 0 && key.top >= 0, "a rectangle out of bounds parsed");
      again += FormatMargin(key.width) + "x" + FormatMargin(key.height) + "+" + FormatMargin(key.left) + "+" +
               FormatMargin(key.top);
    } else {
      for (Side side : kSides) {
        Check(key.margins[side] >= 0, "a negative margin parsed");
        again += FormatMargin(key.margins[side]) + (side == SideRight ? "" : ",");
      }
    }
    KeyRequest back = ParseKey(again);
    Check(back.frame == key.frame && back.rectangle == key.rectangle &&
              std::memcmp(back.margins, key.margins, sizeof(key.margins)) == 0 && back.width == key.width &&
              back.height == key.height && back.left == key.left && back.top == key.top,
          "a key that does not print and parse back to itself");
    // In a picture that holds it, the margins and the rectangle make the
    // whole picture on both axes.
    if (key.rectangle) {
      const int32_t width = (key.left + key.width + 99) / 100, height = (key.top + key.height + 99) / 100;
      ResolveKey(key, width, height);
      Check(key.margins[SideLeft] + key.width + key.margins[SideRight] == width * 100 &&
                key.margins[SideTop] + key.height + key.margins[SideBottom] == height * 100,
            "a rectangle whose margins do not make up the picture");
    }
  } catch (const UsageError& error) {
    CheckMessage(error.what());
  }
}

void CheckBlockFile(const uint8_t* data, size_t size) {
  // A clip of 1 to 65536 lines and columns, 1 to 65536 frames, then the block.
  if (size < 6) return;
  const int32_t width = (data[0] | data[1] << 8) + 1;
  const int32_t height = (data[2] | data[3] << 8) + 1;
  const int32_t frames = (data[4] | data[5] << 8) + 1;
  KeyframeBlock block{};
  std::memcpy(&block, data + 6, std::min(size - 6, sizeof(block)));
  try {
    CheckBlock(block, width, height, "keys.block");
  } catch (const RenderError& error) {
    CheckMessage(error.what());
    return;
  }
  for (const std::string& note : CoverageNotes(block, frames, "keys.block")) CheckMessage(note);
  const int32_t last = block.entries[block.count].frame;
  for (int32_t frame : {block.entries[1].frame, last, block.entries[1].frame / 2 + last / 2, frames - 1}) {
    const CropMargins crop = InterpolateCrop(block, frame);
    Check(std::isfinite(crop.top) && crop.top >= 0 && crop.top + crop.bottom < height &&
              crop.left + crop.right < width,
          "a crop outside the frame from a checked block");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  ++data;
  --size;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    switch (pick % 7) {
      case 0:
        ReadStream(data, size, 0);
        break;
      case 1:
        // A --length of 1 to 4: the stream's own data decides the rest.
        ReadStream(data, size, pick / 7 % 4 + 1);
        break;
      case 2:
        ParseKeyBack(text);
        break;
      case 3: {
        const FrameSize frame = ParseSize(text);
        Check(frame.width >= 1 && frame.width <= kMaxExtent && frame.height >= 1 && frame.height <= kMaxExtent,
              "a size outside 1 to kMaxExtent");
        break;
      }
      case 4:
        Check(ParseKarMode(text) <= 4, "a keep-aspect mode above 4");
        break;
      case 5:
        Check(ParseCount("--length", text, 1000000) <= 1000000, "a count above its limit");
        break;
      case 6:
        CheckBlockFile(data, size);
        break;
    }
  } catch (const UsageError& error) {
    CheckMessage(error.what());
  } catch (const RenderError& error) {
    CheckMessage(error.what());
  }
  return 0;
}
