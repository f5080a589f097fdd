#include "host/notifications.h"

#include "host/callbacks.h"
#include "common/plugin_state.h"
#include "keyframes/crop_at_frame.h"
#include "keyframes/track_update.h"

namespace vandrel {

namespace {

// The request on "GET/SET": -1 takes the host's current frame into the
// selected keyframe, 1 sends the host to that keyframe's frame.
int32_t HandleGetSet(void* host_handle, FilterTable* record) {
  int32_t* values = record->track_values;
  const int32_t request = values[TrackGetSet];
  if (request != 1 && request != -1) return 0;

  HostFunctions* host = record->host_functions;
  const KeyframeBlock& block = keyframe_block;
  const int32_t k = values[TrackSwitch];
  // A damaged block or a stale selection has no keyframe to act on; the
  // request is still answered so that the track springs back.
  const bool has_keyframe = BlockIsUsable(block) && k >= 1 && k <= block.count;

  if (has_keyframe && request == 1) {
    host->move_to_frame(host_handle, block.entries[k].frame);
  } else if (has_keyframe && host->check_current_frame(host_handle) != 0) {
    TakeFrameIntoKeyframe(record, k, host->fetch_current_frame(host_handle));
  }

  values[TrackGetSet] = 0;
  RedisplayTracks(record);
  return 1;
}

}  // namespace

void ApplySystemInfo(void* host_handle, FilterTable* record) {
  HostFunctions* host = record->host_functions;
  if (host->fetch_system_info == nullptr) return;
  SystemInfo info{};  // zeros, not stack bytes, in any word the host leaves unwritten
  host->fetch_system_info(host_handle, &info);

  const KeyframeBlock& block = keyframe_block;
  SeedEmptyBlock(info.frame_limit);

  const int32_t vertical_margin_max = SaturateToInt32(int64_t{info.max_height} - 3);
  const int32_t horizontal_margin_max = SaturateToInt32(int64_t{info.max_width} - 3);
  track_maximums[TrackSwitch] = block.count;
  track_maximums[TrackKFrame] = info.frame_limit / 1000;
  track_maximums[TrackTop] = vertical_margin_max;
  track_maximums[TrackBottom] = vertical_margin_max;
  track_maximums[TrackLeft] = horizontal_margin_max;
  track_maximums[TrackRight] = horizontal_margin_max;
  track_minimums[TrackWidth] = info.min_width;
  track_maximums[TrackWidth] = info.max_width;
  track_minimums[TrackHeight] = info.min_height;
  track_maximums[TrackHeight] = info.max_height;
  RedisplayTracks(record);
}

int32_t VANDREL_CALL WindowMessageCallback(intptr_t, int32_t message, intptr_t, intptr_t,
                                           void* host_handle, FilterTable* record) {
  switch (message) {
    case MsgFrameSizeRefresh:
      // No track changes; the keep-aspect modes use the size from now on.
      record->host_functions->fetch_source_size(host_handle, &source_size.width,
                                                &source_size.height);
      return 1;
    case MsgSetup:
      ApplySystemInfo(host_handle, record);
      return 1;
    case MsgGetSet:
      return HandleGetSet(host_handle, record);
    default:
      return 0;
  }
}

}  // namespace vandrel
