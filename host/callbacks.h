// The three callbacks named in the filter table. The host calls them one at a
// time on its own thread; none of them is reentrant.
#pragma once

#include "common/host_records.h"

namespace vandrel {

// Crops and resizes one frame in the host's buffers. 1 when the frame was
// filtered, 0 when a pass could not get its tables (the record is then left
// exactly as the host passed it).
int32_t VANDREL_CALL FrameCallback(FilterTable* record, FrameRecord* frame);

// Track t changed: code 65536 + t.
int32_t VANDREL_CALL TrackUpdateCallback(FilterTable* record, int32_t code);

int32_t VANDREL_CALL WindowMessageCallback(intptr_t word_1, int32_t message, intptr_t word_3,
                                           intptr_t word_4, void* host_handle,
                                           FilterTable* record);

}  // namespace vandrel
