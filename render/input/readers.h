// The clip readers, one file each, and what the one table of them in
// open_clip.cpp knows of each. Adding a reader is a file that defines its
// ClipReader, a line here, and a row in that table.
#pragma once

#include <cstddef>
#include <memory>

#include "render/base/files.h"
#include "render/input/clip.h"

namespace vandrel::render {

// The first bytes of a file that a reader is shown to recognise its format
// by; fewer when the file is shorter.
constexpr size_t kHeadBytes = 16;

struct ClipReader {
  // What the reader reads, for messages: "a YUV4MPEG2 stream".
  const char* what;
  // Whether a file that starts with `head` (`size` bytes) is this reader's.
  bool (*recognises)(const unsigned char* head, size_t size);
  // Whether it reads a stream of unknown format front to back, once: the
  // one reader for a --length input, which is not looked into first.
  bool reads_streams;
  // The clip in `input`, seekable unless `length.stream_frames` > 0 (then a
  // stream). Each reader refuses the ClipLength values that are not for it.
  // Throws RenderError or UsageError.
  std::unique_ptr<Clip> (*open)(std::unique_ptr<InputFile> input, const ClipLength& length);
};

// YUV4MPEG2 (y4m_input.cpp); notes interlaced input.
extern const ClipReader kY4mReader;
// PNG and JPEG photos (still_input.cpp), repeated for --frames frames.
extern const ClipReader kStillReader;
#ifdef VANDREL_FFMPEG
// Any video file that FFmpeg's libraries read (media_input.cpp, reached
// through formats/media_library.h): it takes whatever no other reader
// recognises. Builds without FFmpeg (the 32-bit one) read YUV4MPEG2 and
// stills only.
extern const ClipReader kMediaReader;
#endif

}  // namespace vandrel::render
