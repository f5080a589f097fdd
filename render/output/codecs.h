// The codecs the FFmpeg writer encodes with, each named and described in one
// table. Adding a codec is a value here, its row, and the command-line
// option that asks for it (cli/main.cpp). YUV4MPEG2 stores its frames as
// they are, whichever codec is named.
#pragma once

#include <stdexcept>

namespace vandrel::render {

enum class Codec { kH264, kFfv1 };

// Each codec: FFmpeg's encoder, its name in messages, what to say when it
// cannot hold a layout, the option that asks for it and the one container
// extension it goes into (both null for a codec that any video container
// takes), and the encoder's options. H.264 at crf 18 is visually lossless
// for most footage at a moderate size; FFV1 level 3 with slice checksums is
// the archival setting.
struct CodecRow {
  Codec codec;
  const char* encoder;
  const char* name;
  const char* instead;
  const char* option;
  const char* only_extension;
  const char* options[2][2];
};
inline constexpr CodecRow kCodecs[] = {
    {Codec::kH264, "libx264", "H.264 (libx264)", "; use .y4m, or .mkv with --lossless", nullptr, nullptr,
     {{"crf", "18"}, {"preset", "medium"}}},
    {Codec::kFfv1, "ffv1", "FFV1", "", "--lossless", "mkv", {{"level", "3"}, {"slicecrc", "1"}}},
};

inline const CodecRow& CodecFor(Codec codec) {
  for (const CodecRow& row : kCodecs)
    if (row.codec == codec) return row;
  throw std::logic_error("a codec without a row");
}

}  // namespace vandrel::render
