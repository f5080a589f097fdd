#include <utility>

#include "host/callbacks.h"
#include "pipeline/plan_frame.h"
#include "pipeline/resample.h"

namespace vandrel {

int32_t VANDREL_CALL FrameCallback(FilterTable* record, FrameRecord* frame) {
  PlanFrame(frame->frame_number, record, frame);
  if (!ResampleHorizontal(frame->frame_buffer, frame->work_buffer)) return 0;

  // The horizontal result becomes the source of the vertical pass, which
  // writes back into the buffer that held the source frame.
  const int32_t source_width = frame->width;
  std::swap(frame->frame_buffer, frame->work_buffer);
  frame->width = record->track_values[TrackWidth];
  if (!ResampleVertical(frame->frame_buffer, frame->work_buffer)) {
    std::swap(frame->frame_buffer, frame->work_buffer);
    frame->width = source_width;
    return 0;
  }
  std::swap(frame->frame_buffer, frame->work_buffer);
  frame->height = record->track_values[TrackHeight];
  return 1;
}

}  // namespace vandrel
