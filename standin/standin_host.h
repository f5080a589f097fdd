// A stand-in for the video editor: it loads a built plug-in library at run
// time, owns the track values, the host operations, the stored keyframe block
// and the frame buffers, and calls the plug-in exactly as the editor does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/host_records.h"
#include "standin/large_pages.h"

namespace vandrel::standin {

// Two frame buffers laid out as the editor lays them out: `lines` lines of
// `line_stride` pixels each, on huge pages where the system gives them: on
// some virtual machines a first touch of a small page costs tens of
// microseconds, so that frame buffers of a few tens of megabytes would take
// longer to touch than to fill.
struct FrameBuffers {
  using Pixels = LargeVector<PixelTriplet>;
  FrameBuffers(int32_t line_stride, int32_t lines);
  PixelTriplet& At(Pixels& buffer, int32_t x, int32_t y) {
    return buffer[static_cast<size_t>(y) * line_stride + x];
  }
  int32_t line_stride;
  int32_t lines;
  Pixels frame;
  Pixels work;
};

class StandinHost {
 public:
  // Loads a private copy of the library, so every host starts from the
  // plug-in's load-time state. Throws std::runtime_error when the library or
  // its export cannot be found.
  explicit StandinHost(const std::string& plugin_path);
  ~StandinHost();
  StandinHost(const StandinHost&) = delete;
  StandinHost& operator=(const StandinHost&) = delete;

  FilterTable* table() const { return table_; }
  // Calls the export again, as a host may.
  FilterTable* CallGetFilterTable() const;
  HostFunctions& functions() { return functions_; }
  void* handle() { return this; }

  // Current track values, owned by the host.
  int32_t& track(int32_t index) { return values_[index]; }
  int32_t minimum(int32_t index) const { return table_->track_minimums[index]; }
  int32_t maximum(int32_t index) const { return table_->track_maximums[index]; }

  // A user moves a control: the value is kept within the track's current
  // range, stored, and the change reported. Returns the callback's result.
  int32_t SetTrack(int32_t index, int32_t value);
  // The change report alone, for any code.
  int32_t SendTrackCode(int32_t code);
  // A window message, with this host's handle and record.
  int32_t SendMessage(int32_t message);

  // Messages 1127 and 1125 as the editor sends them at start-up.
  void Setup(const SystemInfo& info, int32_t source_width, int32_t source_height);

  // What the host answers when asked.
  SystemInfo system_info{};
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t current_frame = 0;
  int32_t current_frame_available = 1;
  void WithdrawSystemInfo() { functions_.fetch_system_info = nullptr; }

  // What the host was asked.
  int32_t redisplay_count = 0;
  std::vector<int32_t> moves;  // frames passed to move_to_frame
  int32_t source_size_requests = 0;
  int32_t system_info_requests = 0;
  int32_t current_frame_requests = 0;
  int32_t current_frame_checks = 0;  // calls of check_current_frame

  // The persisted block, as the editor saves and restores it with a project.
  std::array<uint8_t, sizeof(KeyframeBlock)> StoreBlock() const;
  void RestoreBlock(const std::array<uint8_t, sizeof(KeyframeBlock)>& bytes);
  KeyframeBlock& block() { return *table_->persisted_block; }

  // Fills a frame record for the buffers and calls the frame callback.
  FrameRecord MakeFrameRecord(FrameBuffers& buffers, int32_t width, int32_t height,
                              int32_t frame_number);
  int32_t FilterFrame(FrameRecord& record);

 private:
  int copy_ = -1;  // the library's private copy, open while it is loaded
  void* library_ = nullptr;
  FilterTable* table_ = nullptr;
  HostFunctions functions_{};
  std::array<int32_t, kTrackCount> values_{};
};

// The plug-in built beside the tests and tools.
std::string DefaultPluginPath();

}  // namespace vandrel::standin
