/*
 * Hands each track-change code unchanged to ApplyTrackChange and returns its answer to the host.
 */
#include "host/callbacks.h"
#include "keyframes/track_update.h"

namespace vandrel {

int32_t VANDREL_CALL TrackUpdateCallback(FilterTable* record, int32_t code) {
  return ApplyTrackChange(record, code);
}

}  // namespace vandrel
