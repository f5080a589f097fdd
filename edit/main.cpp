// vandrel-edit: a local page to set the keys by eye. The clip's frames and
// the plug-in's own output for them, the crop drawn over the source, the
// keys entered through the plug-in's tracks on the stand-in host.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "edit/server.h"
#include "edit/session.h"
#include "render/cli/arguments.h"
#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/cli/render.h"

namespace vandrel::edit {
namespace {

// Printed by --help and -h, which Run checks before any parsing.
const char kUsage[] =
    "usage: vandrel-edit [options] CLIP\n"
    "  CLIP     a video file (.mp4, .mkv, .mov ...), a YUV4MPEG2 (.y4m) file, or a still\n"
    "           image (.png, .jpg) together with --frames N\n"
    "  --size WxH         output size (default: the clip's)\n"
    "  --key F:T,B,L,R    a keyframe at frame F, margins top,bottom,left,right in pixels\n"
    "                     (up to two decimals); 1 to 10 of them\n"
    "  --kar MODE         keep-aspect mode 0..4, set while the keys are entered\n"
    "  --block FILE       start from a saved 244-byte keyframe block\n"
    "  --frames N         clip length for a still image\n"
    "  --port N           listen on this port of 127.0.0.1 (default: a free one)\n"
    "  --plugin PATH      the plug-in library to load (default: the one built beside the program)\n"
    "  --help, --version\n"
    "\n"
    "Prints the address to open, which carries this session's secret token, and serves\n"
    "the page on the loopback address only until interrupted (Ctrl-C).\n";

// Every argument that starts with "--" takes the next one as its value, and "-" or anything else
// is positional. The port is returned through `port`, which keeps the caller's value (0 in Run)
// unless --port is given.
SessionOptions Parse(int argc, char** argv, int& port) {
  SessionOptions options;
  bool kar_given = false;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-" || arg.rfind("--", 0) != 0) {
      positional.push_back(arg);
      continue;
    }
    if (i + 1 >= argc) throw render::UsageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--size") {
      const render::FrameSize size = render::ParseSize(value);
      options.width = size.width;
      options.height = size.height;
    } else if (arg == "--key") {
      // The limit is checked before adding, so an 11th --key fails while the 10th is still
      // accepted.
      if (options.keys.size() == 10) throw render::UsageError("more than 10 keys; the plug-in holds at most 10");
      options.keys.push_back(render::ParseKey(value));
    } else if (arg == "--kar") {
      options.kar_mode = render::ParseKarMode(value);
      kar_given = true;
    } else if (arg == "--block") {
      options.block_file = value;
    } else if (arg == "--frames") {
      options.length.still_frames = render::ParseCount("--frames", value, render::kMaxStillFrames);
    } else if (arg == "--port") {
      // ParseCount caps the port at 65535, the largest TCP port.
      port = render::ParseCount("--port", value, 65535);
    } else if (arg == "--plugin") {
      options.plugin = value;
    } else {
      throw render::UsageError("unknown option " + arg);
    }
  }
  if (positional.size() != 1) throw render::UsageError(positional.empty() ? "give a CLIP" : "give one CLIP");
  options.clip = positional[0];
  // The page seeks back and forth, which a pipe cannot.
  if (options.clip == "-") throw render::UsageError("the CLIP must be a file: standard input cannot be read twice");
  // A saved block and typed keys would both be starting keys, so only one source may be given.
  if (!options.keys.empty() && !options.block_file.empty())
    throw render::UsageError("give either --key or --block, not both");
  if (kar_given && options.keys.empty())
    throw render::UsageError("--kar applies while keys are entered: give --key too");
  return options;
}

int Run(int argc, char** argv) {
  // --help and --version are looked for before Parse, so they win wherever they appear, even right
  // after an option that expects a value or beside arguments that would fail to parse.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("vandrel-edit " VANDREL_VERSION);
      return 0;
    }
  }
  // A render started from the page leaves no partial output when the
  // program is interrupted.
  render::RemoveTemporariesOnSignals();
  try {
    int port = 0;
    const SessionOptions options = Parse(argc, argv, port);
    Session session(options);
    Server server(session, port);
    // The address, which holds the secret token, is flushed before Listen blocks, so a program
    // reading stdout through a pipe receives it at once.
    std::printf("%s\n", server.Address().c_str());
    std::fflush(stdout);
    server.Listen();
    return 0;
  } catch (const render::UsageError& error) {
    std::fprintf(stderr, "vandrel-edit: %s (see --help)\n", error.what());
    return 2;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vandrel-edit: out of memory\n");
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vandrel-edit: %s\n", error.what());
    return 1;
  }
}

}  // namespace
}  // namespace vandrel::edit

int main(int argc, char** argv) { return vandrel::edit::Run(argc, argv); }
