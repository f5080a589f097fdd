#include "host/callbacks.h"
#include "host/plugin_state.h"

namespace vandrel {

int32_t VANDREL_CALL TrackUpdateCallback(FilterTable*, int32_t) { return 0; }

}  // namespace vandrel
