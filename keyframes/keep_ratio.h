// Keeping the crop of the selected keyframe at the aspect ratio of the
// source frame (source_size). Both operations read the margins from the
// tracks, write the sides they move into the tracks and the selected
// keyframe, and never call the host; their caller refreshes the display
// after each.
#pragma once

#include "common/host_records.h"

namespace vandrel {

// A margin track (4..11) of the selected keyframe was edited while a mode of
// keep_ratio_modes.h is on: move the mode's side of the other axis to
// restore the ratio.
void KeepAspectOnEdit(FilterTable* record, int32_t edited_track, int32_t mode);

// A mode was switched on: fit the axis whose margins are the smaller
// fraction of its extent.
void FitAspectOnModeChange(int32_t mode, FilterTable* record);

}  // namespace vandrel
