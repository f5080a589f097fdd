// FFmpeg's reader and writer, reached through one table. FFmpeg's libraries
// bring some 130 more with them, whose loading takes longer (about 70 ms)
// than a short YUV4MPEG2 render's frames; vandrel-render therefore keeps
// the reader and writer in libvandrel_media.so beside the program and loads
// it when a file needs it (media_library_loaded.cpp). The tests, the
// benchmarks and vandrel-edit link them in.
#pragma once

#include <memory>

#include "render/base/files.h"
#include "render/input/clip.h"
#include "render/output/frame_writer.h"

namespace vandrel::render {

// media_input.cpp: any file FFmpeg reads. Throws RenderError or UsageError.
std::unique_ptr<Clip> OpenMediaClip(std::unique_ptr<InputFile> input, const ClipLength& length);

// OpenMediaClip, and OpenMediaWriter (frame_writer.h).
struct MediaLibrary {
  std::unique_ptr<Clip> (*open_clip)(std::unique_ptr<InputFile> input, const ClipLength& length);
  std::unique_ptr<FrameWriter> (*open_writer)(const OutputSettings& settings, const ClipFormat& source,
                                              const InputFile* audio, OutputFile& out, const FrameTimes* times);
};

// The table: media_library.cpp's own, or in vandrel-render the library's,
// loaded at the first call. Throws RenderError when it cannot be loaded.
// Safe on any thread.
const MediaLibrary& Media();

// The table as the library holds it (media_library.cpp).
extern const MediaLibrary kMediaLibrary;

}  // namespace vandrel::render

// The library's one export: its table.
extern "C" const vandrel::render::MediaLibrary* vandrel_media_library();
