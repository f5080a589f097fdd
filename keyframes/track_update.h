#pragma once

#include "common/host_records.h"

namespace vandrel {

// The track-change callback's work (host/callbacks.h): track t changed, code
// 65536 + t. Edits the selected keyframe as the row asks and answers the host.
int32_t ApplyTrackChange(FilterTable* record, int32_t code);

// Shows the keyframe that " SWITCH" selects in the frame and margin tracks.
// Does not refresh; its callers do.
void LoadKeyframeIntoTracks(FilterTable* record);

// The setup message: a block that holds no keyframes (a new filter) gets two,
// at frame 0 and at frame_limit, both with zero margins. Any other block is
// left as it is.
void SeedEmptyBlock(int32_t frame_limit);

// The "GET/SET" request to take the host's current frame: keyframe k (1..count
// of a usable block) moves to `frame`, or as near as it may, strictly between
// its neighbours, and the frame tracks show where it went. Does not refresh.
void TakeFrameIntoKeyframe(FilterTable* record, int32_t k, int32_t frame);

}  // namespace vandrel
