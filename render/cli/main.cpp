// vandrel-render: runs the Vandrel plug-in over a clip or a photo on the
// stand-in host, entering the keyframes through the plug-in's own tracks.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "render/cli/arguments.h"
#include "render/input/clip.h"
#include "render/input/open_clip.h"
#include "render/demo/demo.h"
#include "render/base/digits.h"
#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/output/frame_writer.h"
#include "render/keys/keys.h"
#include "render/base/build_features.h"
#include "render/cli/render.h"
#include "render/formats/y4m.h"

namespace vandrel::render {
namespace {

// The --help text; Run prints it before any parsing, so help wins over an invalid option given
// alongside it.
const char kUsage[] =
    "usage: vandrel-render [options] INPUT OUTPUT\n"
    "  INPUT    a video file (.mp4, .mkv, .mov ...), a YUV4MPEG2 (.y4m) file, or - for\n"
    "           standard input; or a still image (.png, .jpg) together with --frames N\n"
    "  OUTPUT   .mkv, .mp4 or .mov (H.264), or .y4m, or - for YUV4MPEG2 on standard\n"
    "           output; in the input's chroma format and bit depth\n"
    "  --444              4:4:4 output whatever the input's chroma format\n"
    "  --pix-fmt NAME     the output's chroma format and depth by FFmpeg's name: yuv420p (8-bit\n"
    "                     4:2:0, which plays everywhere), yuv420p10le, yuv422p, yuv444p12le ...\n"
    "  --lossless         FFV1 instead of H.264 (OUTPUT must be .mkv)\n"
    "  --size WxH         output size (default: the input size)\n"
    "  --key F:T,B,L,R    a keyframe at frame F, with margins top,bottom,left,right in pixels\n"
    "                     (up to two decimals); give 1 to 10 of them. One key crops the whole\n"
    "                     clip alike. No key and no --block: a plain resize.\n"
    "  --key F:WxH+X+Y    the same keyframe as the crop's rectangle in the source's pixels:\n"
    "                     W wide, H high, its top left corner X from the left and Y from the top\n"
    "                     (up to two decimals)\n"
    "  --kar MODE         keep-aspect mode 0..4, set while the keys are entered\n"
    "  --block FILE       take the keyframes from a saved 244-byte keyframe block\n"
    "  --save-block FILE  write the keyframe block after the keys are entered\n"
    "  --frames N         clip length for a still-image input\n"
    "  --length N         the stream's length in frames, when known: the input is then read\n"
    "                     as it comes instead of first being buffered in $TMPDIR\n"
    "  --preview FILE     write a PNG contact sheet of the crop path\n"
    "  --plugin PATH      the plug-in library to load (default: the one built beside the program)\n"
    "  --threads N        filter up to N frames at a time, each worker with its own copy of the\n"
    "                     plug-in (default: one per core); for an encoded output, workers join\n"
    "                     as it waits for frames\n"
    "  --range A:B        only frames A to B inclusive, numbered as in the whole clip, with the\n"
    "                     whole clip's keys\n"
    "  -y, --overwrite    replace OUTPUT (and --preview, --save-block) when it is a file that\n"
    "                     exists; without it such a file is refused. The input never is.\n"
    "  --quiet            no progress output\n"
    "  --demo DIR         no input needed: render the built-in demo clip into DIR\n"
    "                     (out.y4m, out.mp4 and the contact sheet preview.png)\n"
    "  --help, --version\n"
    "\n"
    "A regular OUTPUT (also --preview, --save-block) is written beside itself and renamed\n"
    "into place when complete; a symbolic link is followed to its target. Standard output,\n"
    "a FIFO or a device is written in place.\n";

// Each worker holds a copy of the plug-in and two frame buffers.
constexpr int32_t kMaxThreads = 256;

// What Parse gathers: the render options plus what only Run needs, namely the input path, the demo
// directory, the length hints for OpenClip, and whether --kar was given so that --kar without
// --key can be refused.
struct CommandLine {
  RenderOptions options;
  std::string input;
  std::string demo_directory;
  ClipLength length;
  bool kar_given = false;
};

// Reads --range FIRST:LAST into the options; a side that is not all digits becomes -1. "5:5" gives
// a one-frame range. Whether LAST lies inside the clip is checked only by Render, once the clip's
// length is known.
void ParseRange(const std::string& text, RenderOptions& options) {
  const size_t colon = text.find(':');
  const auto frame = [](const std::string& part) {
    if (!AllDigits(part)) return -1L;
    return std::stol(part);
  };
  const long first = colon == std::string::npos ? -1 : frame(text.substr(0, colon));
  const long last = colon == std::string::npos ? -1 : frame(text.substr(colon + 1));
  // first < 0 covers a missing colon and a non-digit FIRST; a non-digit LAST is -1 and so is
  // always below a valid FIRST.
  if (first < 0 || last < first)
    throw UsageError("--range " + Quoted(text) + ": expected FIRST:LAST, frame numbers from 0 with FIRST <= LAST");
  options.has_range = true;
  options.range_first = static_cast<int32_t>(first);
  options.range_last = static_cast<int32_t>(last);
}

// Walks argv once: flag options set their field, "-" and any word not starting with "--" is
// positional, and every other option takes the next argument as its value. Conflicts are checked
// only after the walk, so the order of options does not matter.
CommandLine Parse(int argc, char** argv) {
  CommandLine line;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quiet") {
      line.options.quiet = true;
      continue;
    }
    if (arg == "--444") {
      line.options.full_chroma = true;
      continue;
    }
    if (arg == "--lossless") {
      line.options.codec = Codec::kFfv1;
      continue;
    }
    if (arg == "-y" || arg == "--overwrite") {
      line.options.overwrite = true;
      continue;
    }
    // A lone "-" means standard input or output, so it is positional although it starts with a
    // dash; any other single-dash word except "-y" is also taken as a path.
    if (arg == "-" || arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    // The next argument is taken as the value whatever it looks like, so "--size --quiet" hands
    // "--quiet" to ParseSize.
    if (i + 1 >= argc) throw UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--size") {
      const FrameSize size = ParseSize(value);
      line.options.width = size.width;
      line.options.height = size.height;
    } else if (arg == "--key") {
      // The eleventh --key is refused as soon as it is met.
      if (line.options.keys.size() == 10) throw UsageError("more than 10 keys; the plug-in holds at most 10");
      line.options.keys.push_back(ParseKey(value));
    } else if (arg == "--pix-fmt") {
      line.options.pixel_format = PixelFormatNamed(value);
      if (line.options.pixel_format == nullptr) {
        std::string names;
        // The error lists every name in kPixelFormatNames, separated by commas.
        for (const PixelFormatName& entry : kPixelFormatNames) names += std::string(names.empty() ? "" : ", ") + entry.name;
        throw UsageError("--pix-fmt " + Quoted(value) + ": expected one of " + names);
      }
    } else if (arg == "--kar") {
      line.options.kar_mode = ParseKarMode(value);
      line.kar_given = true;
    } else if (arg == "--block") {
      line.options.block_file = value;
    } else if (arg == "--save-block") {
      line.options.save_block_file = value;
    } else if (arg == "--frames") {
      line.length.still_frames = ParseCount("--frames", value, kMaxStillFrames);
    } else if (arg == "--length") {
      line.length.stream_frames = ParseCount("--length", value, INT32_MAX - 1);
    } else if (arg == "--preview") {
      line.options.preview_file = value;
    } else if (arg == "--plugin") {
      line.options.plugin = value;
    } else if (arg == "--threads") {
      line.options.threads = ParseCount("--threads", value, kMaxThreads);
    } else if (arg == "--range") {
      ParseRange(value, line.options);
    } else if (arg == "--demo") {
      line.demo_directory = value;
    } else {
      throw UsageError("unknown option " + arg);
    }
  }

  // A read-only alias of line.options for the checks below.
  const RenderOptions& o = line.options;
  if (!line.demo_directory.empty()) {
    // Demo mode sets its own outputs, size, keys and preview, so all else is refused; o.width != 0
    // catches --size, which always sets a width of at least 1.
    if (!positional.empty() || o.full_chroma || o.pixel_format != nullptr || o.codec != Codec::kH264 || !o.keys.empty() || line.kar_given ||
        !o.block_file.empty() || !o.save_block_file.empty() || !o.preview_file.empty() || o.width != 0 ||
        line.length.still_frames != 0 || line.length.stream_frames != 0 || o.has_range)
      throw UsageError("--demo takes no INPUT, OUTPUT or options other than --quiet, --plugin, --threads and -y");
    return line;
  }
  // Exactly two positionals, taken in order as INPUT and OUTPUT.
  if (positional.size() != 2)
    throw UsageError(positional.size() < 2 ? "give an INPUT and an OUTPUT" : "more than one INPUT and OUTPUT given");
  line.input = positional[0];
  line.options.input = line.input;
  line.options.output = positional[1];
  // Render restores a --block before set-up and enters --key entries afterwards through the
  // tracks, so the two cannot both be given.
  if (!o.keys.empty() && !o.block_file.empty()) throw UsageError("give either --key or --block, not both");
  // Both end up in the one ClipLength handed to OpenClip, which then describes either a still
  // image or a stream.
  if (line.length.still_frames != 0 && line.length.stream_frames != 0)
    throw UsageError("give either --frames (a still image) or --length (a stream), not both");
  // --444 sets only the subsampling and --pix-fmt sets subsampling and depth, and Render would
  // apply the second over the first.
  if (o.full_chroma && o.pixel_format != nullptr) throw UsageError("give either --444 or --pix-fmt, not both");
  // Render hands kar_mode only to EnterKeys, which runs only when keys are given, so with no --key
  // it would have no effect.
  if (line.kar_given && o.keys.empty()) throw UsageError("--kar applies while keys are entered: give --key too");
  // The result is discarded; the call is made only so that it throws now, before OpenOutputs
  // creates any file.
  OutputKindFor(o.output, o.codec);  // an unknown kind fails before the input is read
  return line;
}

// Maps the run to an exit status: 0 for success, --help or --version; 2 for a usage error; 1 for
// any other error, printed once to standard error with the program's name.
int Run(int argc, char** argv) {
  // --help, -h and --version are looked for in every argument, including option values, before
  // anything else is checked.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("vandrel-render " VANDREL_VERSION);
      return 0;
    }
  }
  // Set up before Parse and before OpenOutputs creates any file.
  RemoveTemporariesOnSignals();
  // The C library's memory thresholds stay adaptive: fixed ones (never
  // trim, 32 MB before mapping) made x264 and the encoder's input frames
  // fault in fresh pages again and again, and the plug-in's per-frame
  // tables are kept from the first frame on either way.
  try {
    CommandLine line = Parse(argc, argv);
    if (!line.demo_directory.empty()) {
      // The directory must exist before OpenOutputs opens the three files inside it.
      MakeDirectories(line.demo_directory);
      // The demo's own three files, from an earlier demo.
      line.options.overwrite = true;
      // Demo mode supplies the preview path, size and keys itself; Parse has refused them on the
      // command line.
      line.options.preview_file = line.demo_directory + "/preview.png";
      line.options.width = kDemoOutputWidth;
      line.options.height = kDemoOutputHeight;
      line.options.keys = DemoKeys();
      // The frames are filtered once and written twice: as YUV4MPEG2, and
      // as an MP4 that plays anywhere (when this build has FFmpeg).
      line.options.output = line.demo_directory + "/out.y4m";
      if (kWithFfmpeg) line.options.also.push_back(line.demo_directory + "/out.mp4");
      // Every output, including the preview, is opened before the demo clip is made and filtered.
      RenderOutputs outputs = OpenOutputs(line.options);
      // The demo passes its directory with in_place false, where the normal run passes the video
      // output's name and whether it is written in place.
      ReportStopsFor(line.demo_directory, false);
      Render(*MakeDemoClip(), line.options, outputs);
      return 0;
    }
    RenderOutputs outputs = OpenOutputs(line.options);
    ReportStopsFor(outputs.video->name(), outputs.video->in_place());
    // The first frame of the run is reported before the clip is opened; RunSink later reports
    // frame.index + 1 as each frame is taken.
    ReportFrame(line.options.has_range ? line.options.range_first : 0);
    // The input is opened only after every output has been accepted, so a refused output never
    // starts reading the input.
    auto clip = OpenClip(line.input, line.length, !line.options.quiet);
    Render(*clip, line.options, outputs);
    return 0;
  } catch (const UsageError& error) {
    std::fprintf(stderr, "vandrel-render: %s (see --help)\n", error.what());
    return 2;
  } catch (const RenderError& error) {
    std::fprintf(stderr, "vandrel-render: %s\n", error.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vandrel-render: out of memory\n");
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vandrel-render: %s\n", error.what());
    return 1;
  }
}

}  // namespace
}  // namespace vandrel::render

// The process's exit status is the one Run returns.
int main(int argc, char** argv) { return vandrel::render::Run(argc, argv); }
