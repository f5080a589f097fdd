#include "render/input/open_clip.h"

#include <cstdio>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/formats/media_library.h"
#include "render/input/readers.h"

namespace vandrel::render {

#ifdef VANDREL_FFMPEG
namespace {

// Whatever no reader before this one in the table recognised.
bool AnyFile(const unsigned char*, size_t) { return true; }

std::unique_ptr<Clip> OpenMedia(std::unique_ptr<InputFile> input, const ClipLength& length) {
  return Media().open_clip(std::move(input), length);
}

}  // namespace

const ClipReader kMediaReader = {"a video file that FFmpeg reads", AnyFile, false, OpenMedia};
#endif

namespace {

// Every reader, asked in this order whether a file's first bytes are its
// format; the first that says yes reads the file. FFmpeg comes last, since
// it takes any file.
const ClipReader* const kReaders[] = {
    &kY4mReader,
    &kStillReader,
#ifdef VANDREL_FFMPEG
    &kMediaReader,
#endif
};

}  // namespace

std::unique_ptr<Clip> OpenClip(const std::string& path, const ClipLength& length, bool progress) {
  if (length.stream_frames > 0) {
    // Nothing is detected: that would need a look ahead into a pipe.
    for (const ClipReader* reader : kReaders)
      if (reader->reads_streams)
        return reader->open(std::make_unique<InputFile>(path, InputMode::kStream, progress), length);
  }
  auto input = std::make_unique<InputFile>(path, InputMode::kSeekable, progress);
  const std::string name = input->name();
  if (input->size() == 0) throw RenderError(name + " is empty");
  unsigned char head[kHeadBytes] = {};
  std::rewind(input->file());
  const size_t got = std::fread(head, 1, sizeof(head), input->file());
  std::rewind(input->file());
  std::string readable;  // what the readers read, for the message when none does
  for (const ClipReader* reader : kReaders) {
    if (reader->recognises(head, got)) return reader->open(std::move(input), length);
    readable += std::string(readable.empty() ? "" : ", ") + reader->what;
  }
  throw RenderError(name + " is not " + readable);
}

}  // namespace vandrel::render
