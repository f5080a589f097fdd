/*
 * Builds the static filter table that the host fetches through the exported GetFilterTable: the
 * filter name, the sixteen tracks with their names, defaults and ranges, the three callbacks and
 * the keyframe block handed over with its size. The track arrays are indexed by track number, so
 * their order must match it. Minimums and maximums are shared outside this file because setup and
 * track updates rewrite them at run time.
 */
#include "host/callbacks.h"
#include "common/plugin_state.h"
#include "host/frame_plans.h"
#include "keyframes/keep_ratio_modes.h"

namespace vandrel {

namespace {

// The table and everything it points to is writable static data: the host
// owns the table once it has it and may write where it likes.
char filter_name[] = "Vandrelv03";
char name_switch[] = " SWITCH";
char name_k_frame[] = "k frame";
char name_frame[] = "   frame";
char name_get_set[] = "GET/SET";
char name_top[] = "top";
char name_top_frac[] = "         dt";
char name_bottom[] = "bottom";
char name_bottom_frac[] = "         db";
char name_left[] = "left";
char name_left_frac[] = "         dl";
char name_right[] = "right";
char name_right_frac[] = "         dr";
char name_kar_mode[] = "KARmode";
char name_del_add[] = "DEL/ADD";
char name_width[] = "width";
char name_height[] = "height";

// Entry t names track t, the track the host reports as code 65536 + t.
char* track_names[kTrackCount] = {
    name_switch, name_k_frame,    name_frame, name_get_set,     name_top,      name_top_frac,
    name_bottom, name_bottom_frac, name_left, name_left_frac,   name_right,    name_right_frac,
    name_kar_mode, name_del_add,  name_width, name_height,
};

// The switch starts at keyframe 1, every crop track at 0, and the output at 320 by 240.
int32_t track_defaults[kTrackCount] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 320, 240};

}  // namespace

int32_t track_minimums[kTrackCount] = {1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 32, 32};
// The KARmode maximum is kAspectModeCount, so a further mode widens the track without editing this
// row.
int32_t track_maximums[kTrackCount] = {2,    1000, 999,  1,  1024, 99, 1024, 99,
                                       1024, 99,   1024, 99, kAspectModeCount, 1,  1920, 1080};

KeyframeBlock keyframe_block;
SourceSize source_size;
FramePlans frame_plans;

FilterTable filter_table = {
    0x00046400u,  // bits 10, 13, 14 and 18: interpreted by the host
    0x30000000u,
    0x30000000u,
    filter_name,
    kTrackCount,
    track_names,
    track_defaults,
    track_minimums,
    track_maximums,
    {0, 0, 0},
    FrameCallback,
    {nullptr, nullptr},
    TrackUpdateCallback,
    WindowMessageCallback,
    nullptr,  // track_values: the host's
    0,
    &keyframe_block,
    sizeof(KeyframeBlock),
    0,
    {0, 0},
    nullptr,  // host_functions: the host's
    {},
};

// host_functions starts null in the table; the host fills it in.
void RedisplayTracks(FilterTable* record) { record->host_functions->redisplay_tracks(record); }

}  // namespace vandrel

extern "C"
#if defined(_WIN32)
    __declspec(dllexport)
#else
    __attribute__((visibility("default")))
#endif
    vandrel::FilterTable* VANDREL_CALL GetFilterTable(void) {
  return &vandrel::filter_table;
}
