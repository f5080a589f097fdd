// FFmpeg's reader and writer, reached through one table. FFmpeg's libraries
// bring some 130 more with them, whose loading takes longer (about 70 ms)
// than a short YUV4MPEG2 render's frames; vandrel-render therefore keeps
// the reader and writer in libvandrel_media.so beside the program and loads
// it when a file needs it (media_library_loaded.cpp). The tests, the
// benchmarks and vandrel-edit link them in.
//
// The input and output folders call through the table, and the reader and
// writer live in them, so their types are only named here.
#pragma once

#include <memory>

#include "render/base/files.h"
#include "render/formats/clip_format.h"

namespace vandrel::render {

class Clip;
struct ClipLength;
class FrameWriter;
struct OutputSettings;

// Any file FFmpeg reads (input/media_input.cpp). Throws RenderError or
// UsageError.
std::unique_ptr<Clip> OpenMediaClip(std::unique_ptr<InputFile> input, const ClipLength& length);

// The FFmpeg writer, for every kind but YUV4MPEG2 (output/media_output.cpp);
// see OpenFrameWriter (output/frame_writer.h).
std::unique_ptr<FrameWriter> OpenMediaWriter(const OutputSettings& settings, const ClipFormat& source,
                                             const InputFile* audio, OutputFile& out, const FrameTimes* times);

struct MediaLibrary {
  decltype(&OpenMediaClip) open_clip;
  decltype(&OpenMediaWriter) open_writer;
};

// The table: media_library.cpp's own, or in vandrel-render the library's,
// loaded at the first call. Throws RenderError when it cannot be loaded.
// Safe on any thread.
const MediaLibrary& Media();

}  // namespace vandrel::render

// The library's one export: its table.
extern "C" const vandrel::render::MediaLibrary* vandrel_media_library();
