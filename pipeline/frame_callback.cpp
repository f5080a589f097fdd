#include "host/callbacks.h"
#include "pipeline/plan_frame.h"
#include "pipeline/resample.h"

namespace vandrel {

int32_t VANDREL_CALL FrameCallback(FilterTable* record, FrameRecord* frame) {
  PlanFrame(frame->frame_number, record, frame);
  // The horizontal pass writes the work buffer from the frame buffer, the
  // vertical pass the frame buffer from the work buffer: the two exchanges
  // of the buffer pointers cancel out, and the record keeps its own.
  if (!ResampleFrame(horizontal_plan, vertical_plan, frame->frame_buffer, frame->work_buffer))
    return 0;
  frame->width = record->track_values[TrackWidth];
  frame->height = record->track_values[TrackHeight];
  return 1;
}

}  // namespace vandrel
