// Where the filtered frames go, chosen by the output's extension: a
// YUV4MPEG2 stream (.y4m, no extension, or standard output), or with FFmpeg H.264 in
// Matroska, MP4 or QuickTime (.mkv, .mp4, .mov), or FFV1 in Matroska for a
// lossless file. Each writes the frames in the clip's layout and colour
// description, and copies the input's audio where the container holds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "render/base/files.h"
#include "render/base/planar_frame.h"
#include "render/base/video_format.h"
#include "render/formats/clip_format.h"
#include "render/output/codecs.h"

namespace vandrel::render {

// The containers, each named by its extension (OutputKindFor's table).
enum class OutputKind { kY4m, kMatroska, kMp4, kMov };

// The kind for `path`: YUV4MPEG2 for "-" and for a name without an
// extension. Throws UsageError for an extension it does not know, and for
// a codec in a container that its row does not allow (FFV1 anywhere but
// .mkv).
OutputKind OutputKindFor(const std::string& path, Codec codec);

struct OutputSettings {
  OutputKind kind = OutputKind::kY4m;
  Codec codec = Codec::kH264;
  FrameLayout layout;  // of the written frames
  ColourDescription colour;
  // A range of the clip: its first frame, and whether it runs to the clip's
  // end. A part's frames keep their times in the clip, and its audio is
  // the audio of those times.
  int32_t first_frame = 0;
  bool to_the_end = true;
};

class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  // Frames in order, each in the settings' layout; the writer adds what its
  // container frames them with.
  virtual void Write(const PlanarFrame& frame) = 0;
  // Whether Place() takes the frames instead of Write(): from any thread,
  // in any order. A YUV4MPEG2 file being replaced does, since each frame has
  // its place in it; the worker that made a frame then writes it while it is
  // in its caches, and the writing of many frames goes on side by side.
  virtual bool PlacesFrames() const { return false; }
  // Whether Write() encodes the frame, which may take longer than
  // filtering it (FrameSink::Paces).
  virtual bool Encodes() const { return false; }
  // The frame at `position` (0 for the first frame written), as Write()
  // would have put it there.
  virtual void Place(int32_t position, const PlanarFrame& frame);
  // Ends the file and gives it its name; until then a failed run leaves
  // nothing behind.
  virtual void Finish() = 0;
};

// Writes into `out`, which the writer commits in Finish(). Throws
// RenderError before anything is written when the output cannot hold these
// frames. `source` is the clip's format; `audio` the file its audio comes
// from, or null when there is none to copy; `times` the frames' own times,
// which a video container keeps, or null when they come at the rate. A
// line on standard error says when the input's audio is dropped.
std::unique_ptr<FrameWriter> OpenFrameWriter(const OutputSettings& settings, const ClipFormat& source,
                                             const InputFile* audio, OutputFile& out,
                                             const FrameTimes* times = nullptr);

}  // namespace vandrel::render
