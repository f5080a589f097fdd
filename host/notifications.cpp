#include "host/callbacks.h"
#include "host/plugin_state.h"

namespace vandrel {

int32_t VANDREL_CALL WindowMessageCallback(intptr_t, int32_t, intptr_t, intptr_t, void*,
                                           FilterTable*) {
  return 0;
}

}  // namespace vandrel
