// A minimal host that loads the built plug-in library and its copies held to
// one kernel set each, runs one fixed set of crops and sizes through each
// one's frame callback and prints one line per library and frame: the
// callback's result, the record's output size and a hash of both whole
// buffers. Built natively and for Windows, so the DLLs' output can be compared
// line for line with the libraries that the other tests exercise. The DLL takes
// sine and arctangent from a different C runtime, and finds the processor's
// kernel sets and allocates aligned scratch its own way; this is where a
// difference would show.
//
// Which sets the processor runs, the host asks its own copy of the dispatcher,
// built by the same compiler as the libraries; a set it lacks is named as not
// run, so a difference in what the two builds find shows in the comparison
// too.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "common/host_records.h"
#include "pipeline/kernel_sets.h"
#include "pipeline/resample.h"

namespace vandrel {
namespace {

using GetFilterTableFn = FilterTable*(VANDREL_CALL*)();

GetFilterTableFn LoadExport(const char* path) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(path);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<GetFilterTableFn>(
      reinterpret_cast<void*>(GetProcAddress(library, "GetFilterTable")));
#else
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<GetFilterTableFn>(dlsym(library, "GetFilterTable"));
#endif
}

int32_t VANDREL_CALL RedisplayTracks(FilterTable*) { return 1; }

// Large enough for every output size below: 400 pixels a line, 300 lines.
constexpr int32_t kLineStride = 400;
constexpr int32_t kLines = 300;

struct Buffers {
  std::vector<PixelTriplet> frame = std::vector<PixelTriplet>(kLineStride * kLines);
  std::vector<PixelTriplet> work = std::vector<PixelTriplet>(kLineStride * kLines);
};

// Edges, gradients and fine detail inside the source, -1 on every channel
// outside it, so that anything a pass should leave alone is hashed too.
void FillFrame(Buffers& buffers, int32_t width, int32_t height) {
  for (auto* buffer : {&buffers.frame, &buffers.work})
    for (PixelTriplet& p : *buffer) p = {{-1, -1, -1}};
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      PixelTriplet& p = buffers.frame[static_cast<size_t>(y) * kLineStride + x];
      p.channel[0] = static_cast<int16_t>(((x * 37 + y * 11) % 256) * 16);
      p.channel[1] = static_cast<int16_t>(((x / 4 + y / 4) % 2) ? 12000 : -12000);
      p.channel[2] = static_cast<int16_t>((x * x + 3 * y * y) % 4001 - 2000);
    }
}

uint64_t Hash(uint64_t hash, const std::vector<PixelTriplet>& buffer) {
  for (const PixelTriplet& p : buffer)
    for (int16_t c : p.channel) {
      const uint16_t v = static_cast<uint16_t>(c);
      hash = (hash ^ (v & 0xff)) * 1099511628211ull;  // FNV-1a
      hash = (hash ^ (v >> 8)) * 1099511628211ull;
    }
  return hash;
}

// Two keyframes, at frames 0 and 100; margins in hundredths of a pixel.
void SetKeyframes(KeyframeBlock& block, const int32_t (&first)[4], const int32_t (&last)[4]) {
  block = KeyframeBlock{};
  block.count = 2;
  block.entries[0].frame = -1;
  block.entries[1] = {0, first[0], first[1], first[2], first[3]};
  block.entries[2] = {100, last[0], last[1], last[2], last[3]};
  block.entries[3].frame = 101;
}

// Deterministic on every platform, unlike the standard distributions.
uint32_t Next(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// Runs every case through the library at `path`, one line each, led by
// `label`. Returns false when the library cannot be loaded.
bool DigestLibrary(const char* label, const std::string& path) {
  const GetFilterTableFn get_table = LoadExport(path.c_str());
  if (get_table == nullptr) {
    std::fprintf(stderr, "cannot load GetFilterTable from %s\n", path.c_str());
    return false;
  }
  FilterTable* table = get_table();
  static int32_t track_values[kTrackCount];
  static HostFunctions functions;
  functions.redisplay_tracks = RedisplayTracks;
  table->track_values = track_values;
  table->host_functions = &functions;

  // Sources of odd, even and broadcast sizes; outputs from identity through
  // strong reductions to enlargements, at fixed and at drawn crops.
  const int32_t sources[][2] = {{97, 61}, {352, 288}, {400, 300}};
  const int32_t outputs[][2] = {{97, 61}, {48, 30}, {32, 32}, {176, 144}, {400, 300}, {333, 217}};
  const int32_t fixed_crops[][4] = {{0, 0, 0, 0}, {125, 250, 310, 95}, {1033, 517, 2099, 1}};
  Buffers buffers;
  uint32_t state = 1;
  int32_t case_number = 0;
  for (const auto& source : sources)
    for (const auto& output : outputs)
      for (int32_t crop = 0; crop < 6; ++crop) {
        int32_t first[4];
        int32_t last[4];
        for (int32_t side = 0; side < 4; ++side) {
          const int32_t extent = side < 2 ? source[1] : source[0];
          // Margins of one side stay under 40% of the extent, so a crop
          // always keeps some of the frame.
          const int32_t reach = extent * 40;
          first[side] = crop < 3 ? fixed_crops[crop][side] : static_cast<int32_t>(Next(state) % reach);
          last[side] = crop < 3 ? first[side] : static_cast<int32_t>(Next(state) % reach);
        }
        SetKeyframes(*table->persisted_block, first, last);
        track_values[TrackWidth] = output[0];
        track_values[TrackHeight] = output[1];
        FillFrame(buffers, source[0], source[1]);
        FrameRecord record{};
        record.frame_buffer = buffers.frame.data();
        record.work_buffer = buffers.work.data();
        record.width = source[0];
        record.height = source[1];
        record.line_stride = kLineStride;
        record.frame_number = crop < 3 ? 50 : static_cast<int32_t>(Next(state) % 101);
        const int32_t result = table->frame_callback(table, &record);
        const bool swapped = record.frame_buffer != buffers.frame.data();
        const uint64_t hash = Hash(Hash(1469598103934665603ull, buffers.frame), buffers.work);
        std::printf("%-7s %3d %dx%d -> %dx%d frame %3d: result %d, %dx%d%s, %016llx\n", label,
                    case_number, source[0], source[1], output[0], output[1], record.frame_number,
                    result, record.width, record.height, swapped ? ", buffers swapped" : "",
                    static_cast<unsigned long long>(hash));
        ++case_number;
      }
  return true;
}

}  // namespace
}  // namespace vandrel

int main(int argc, char** argv) {
  using namespace vandrel;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY_FOLDER\n", argv[0]);
    return 2;
  }
  // The file names the build gives the plug-in and its held copies:
  // libvandrel_avx2.so beside libvandrel.so, vandrel_avx2.dll beside
  // vandrel.dll.
  const auto path = [&](const std::string& suffix) {
    return std::string(argv[1]) + "/" VANDREL_LIBRARY_PREFIX "vandrel" + suffix +
           VANDREL_LIBRARY_SUFFIX;
  };
  // The plug-in as the editor gets it, which picks the fastest set itself.
  if (!DigestLibrary("fastest", path(""))) return 2;
  for (const KernelSet set : kAllKernelSets) {
    const char* name = KernelSetName(set);
    if (!KernelSetAvailable(set)) {
      std::printf("%-7s not run: this processor lacks the kernel set\n", name);
      continue;
    }
    if (!DigestLibrary(name, path(std::string("_") + name))) return 2;
  }
  return 0;
}
