// Keeping the crop of the selected keyframe at the source frame's aspect
// ratio. Both operations read the margins from the tracks, write the sides
// they move into the tracks and the selected keyframe, and never call the
// host; their caller refreshes the display after each.
#pragma once

#include "host/host_records.h"

namespace vandrel {

// The side of each axis that keep-aspect mode 1..4 may move, indexed by
// mode - 1.
extern const int32_t VerticalSideByMode[4];
extern const int32_t HorizontalSideByMode[4];

// A margin track (4..11) of the selected keyframe was edited while mode 1..4
// is on: move the mode's side of the other axis to restore the ratio.
void KeepAspectOnEdit(FilterTable* record, int32_t edited_track, int32_t mode);

// Mode 1..4 was switched on: fit the axis whose margins are the smaller
// fraction of its extent.
void FitAspectOnModeChange(int32_t mode, FilterTable* record);

}  // namespace vandrel
