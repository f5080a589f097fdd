// The plans of the frame being filtered, defined in filter_table.cpp with the
// rest of the plug-in's static state. Their tables exist only during a pass;
// pipeline/ takes them as an argument.
#pragma once

#include "pipeline/axis_plan.h"

namespace vandrel {

extern FramePlans frame_plans;

}  // namespace vandrel
