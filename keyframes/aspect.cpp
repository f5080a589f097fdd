/*
 * Tables where entry m - 1 names the vertical and horizontal side that keep-aspect mode m moves,
 * matching kAspectModes.
 */
#include "keyframes/aspect.h"

namespace vandrel {

const int32_t VerticalSideByMode[4] = {SideBottom, SideBottom, SideTop, SideTop};
const int32_t HorizontalSideByMode[4] = {SideLeft, SideRight, SideLeft, SideRight};

void KeepAspectOnEdit(FilterTable*, int32_t, int32_t) {}

void FitAspectOnModeChange(int32_t, FilterTable*) {}

}  // namespace vandrel
