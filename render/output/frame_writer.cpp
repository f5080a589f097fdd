/*
 * Chooses the output container from the path's extension and opens a writer for it. OutputKindFor
 * matches the lower-cased extension against a table, falls back to YUV4MPEG2 for "-" or a name
 * without an extension, and applies the codec's container restriction. OpenFrameWriter hands the
 * FFmpeg kinds to MediaWriterFor and builds a Y4mWriter itself. Y4mWriter writes the stream header
 * when it is constructed. It then takes frames in order through Write or, when out_.in_place() is
 * false, at computed offsets through Place, and Finish commits the file.
 */
#include "render/output/frame_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

#include "render/base/build_features.h"
#include "render/base/errors.h"
#include "render/formats/media_library.h"
#include "render/formats/y4m.h"

namespace vandrel::render {

namespace {

std::string LowerExtension(const std::string& path) {
  // Only a dot in the last path component counts: "dir.d/clip" gives "" and "Clip.MKV" gives
  // "mkv".
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

class Y4mWriter : public FrameWriter {
 public:
  Y4mWriter(const OutputSettings& settings, const ClipFormat& source, OutputFile& out) : out_(out) {
    const std::string header = Y4mHeader(source.presentation, settings.layout, settings.colour.range);
    out_.Write(header.data(), header.size());
    header_size_ = static_cast<int64_t>(header.size());
    // The header is flushed before frames are placed at offsets counted past it.
    if (PlacesFrames()) out_.Flush();
  }
  void Write(const PlanarFrame& frame) override {
    ForEachY4mRun(frame, [this](const void* data, size_t size) { out_.Write(data, size); });
  }
  // Every frame of a run has the same layout, so the same size.
  bool PlacesFrames() const override { return !out_.in_place(); }
  // The "FRAME" line and the planes in one write where they are packed.
  void Place(int32_t position, const PlanarFrame& frame) override {
    // There are two runs at most: the "FRAME" line and the packed planes.
    std::vector<iovec> runs;
    runs.reserve(2);
    ForEachY4mRun(frame, [&runs](const void* data, size_t size) {
      runs.push_back({const_cast<void*>(data), size});
    });
    // Each frame's offset is the header size plus its position times the fixed frame size. With a
    // 60-byte header, frame 3 starts at 60 + 3 × the frame size.
    out_.WriteAt(runs.data(), runs.size(), header_size_ + position * Y4mFrameBytes(frame.layout));
  }
  void Finish() override { out_.Commit(); }

 private:
  OutputFile& out_;
  int64_t header_size_ = 0;
};

// FFmpeg's writer, where the build has it.
std::unique_ptr<FrameWriter> MediaWriterFor(const OutputSettings& settings, const ClipFormat& source,
                                            const InputFile* audio, OutputFile& out, const FrameTimes* times) {
#ifdef VANDREL_FFMPEG
  return Media().open_writer(settings, source, audio, out, times);
#else
  (void)settings, (void)source, (void)audio, (void)out, (void)times;
  throw RenderError("this build writes YUV4MPEG2 only");
#endif
}

}  // namespace

// Writers whose PlacesFrames() is false take frames only through Write, so reaching this is a
// usage error.
void FrameWriter::Place(int32_t, const PlanarFrame&) { throw RenderError("this output takes its frames in order"); }

OutputKind OutputKindFor(const std::string& path, Codec codec) {
  // Each kind by its extension; the FFmpeg ones only where the build has it.
  struct KindRow {
    const char* extension;
    OutputKind kind;
    bool through_ffmpeg;
  };
  static constexpr KindRow kKinds[] = {
      {"y4m", OutputKind::kY4m, false},
      {"mkv", OutputKind::kMatroska, true},
      {"mp4", OutputKind::kMp4, true},
      {"mov", OutputKind::kMov, true},
  };
  // No extension at all (standard output, a FIFO, a device, a bare name):
  // YUV4MPEG2, as every output was before there were others.
  const std::string extension = path == "-" ? "" : LowerExtension(path);
  const KindRow* row = nullptr;
  // An empty extension preselects the y4m row. The loop then matches a named extension, and counts
  // FFmpeg rows only in a build with FFmpeg. For example, "out.mp4" in a build without FFmpeg
  // leaves row null.
  if (extension.empty()) row = &kKinds[0];
  for (const KindRow& r : kKinds)
    if (extension == r.extension && (kWithFfmpeg || !r.through_ffmpeg)) row = &r;
  if (row == nullptr)
    throw UsageError(path + ": unknown output kind; name it .y4m" +
                     std::string(kWithFfmpeg ? ", .mkv, .mp4 or .mov" : " (this build has no FFmpeg)"));
  const CodecRow& codec_row = CodecFor(codec);
  // FFV1's row allows only "mkv". So Codec::kFfv1 with "out.mp4" throws "--lossless writes FFV1,
  // which goes into .mkv", while H.264's null passes any kind.
  if (codec_row.only_extension != nullptr && row->extension != std::string(codec_row.only_extension))
    throw UsageError(std::string(codec_row.option) + " writes " + codec_row.name + ", which goes into ." +
                     codec_row.only_extension);
  return row->kind;
}

std::unique_ptr<FrameWriter> OpenFrameWriter(const OutputSettings& settings, const ClipFormat& source,
                                             const InputFile* audio, OutputFile& out, const FrameTimes* times) {
  // Every kind except YUV4MPEG2 goes through FFmpeg. MediaWriterFor throws in a build without it.
  if (settings.kind != OutputKind::kY4m) return MediaWriterFor(settings, source, audio, out, times);
  auto writer = std::make_unique<Y4mWriter>(settings, source, out);
  // The note comes after the header is written, so it appears only for a writer that opened.
  if (!source.audio.empty()) Note("the " + source.audio + " audio is dropped: YUV4MPEG2 holds video only");
  return writer;
}

}  // namespace vandrel::render
