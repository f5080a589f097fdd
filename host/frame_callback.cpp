#include "host/callbacks.h"
#include "common/plugin_state.h"
#include "host/frame_plans.h"
#include "keyframes/crop_at_frame.h"
#include "pipeline/resample.h"

namespace vandrel {

int32_t VANDREL_CALL FrameCallback(FilterTable* record, FrameRecord* frame) {
  // Every frame brings the source size, which the keep-aspect modes then use.
  source_size = {frame->width, frame->height};
  const FrameSizes sizes = {frame->width, frame->height, record->track_values[TrackWidth],
                            record->track_values[TrackHeight], frame->line_stride};
  const CropMargins crop = InterpolateCrop(keyframe_block, frame->frame_number);
  // The result is written back into the frame buffer; the record changes
  // only when the frame was filtered.
  if (!ResizeFrame(crop, sizes, frame->frame_buffer, frame->work_buffer, frame_plans)) return 0;
  frame->width = sizes.output_width;
  frame->height = sizes.output_height;
  return 1;
}

}  // namespace vandrel
