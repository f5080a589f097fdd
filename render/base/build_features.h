// What this build of vandrel-render holds; the build defines VANDREL_FFMPEG
// when it builds FFmpeg's reader and writer (formats/media_library.h).
#pragma once

namespace vandrel::render {

// Whether this build reads and writes video files.
#ifdef VANDREL_FFMPEG
constexpr bool kWithFfmpeg = true;
#else
constexpr bool kWithFfmpeg = false;
#endif

}  // namespace vandrel::render
