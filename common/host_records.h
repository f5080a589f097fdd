// The records shared with the host editor. Their byte layout is the contract:
// the editor is a 32-bit program, so the offsets below are asserted wherever
// pointers are 4 bytes. On 64-bit development builds the same fields exist with
// natural alignment; only the keyframe block, which the host stores as raw
// bytes, has one layout everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define VANDREL_CALL __cdecl
#else
#define VANDREL_CALL
#endif

namespace vandrel {

constexpr bool kHostLayout = sizeof(void*) == 4;

// One pixel of a host frame buffer: three signed channels, filtered alike.
struct PixelTriplet {
  int16_t channel[3];
};
static_assert(sizeof(PixelTriplet) == 6, "host pixels are 6 bytes");

// Track indices, in the order the host shows them.
enum TrackIndex : int32_t {
  TrackSwitch = 0,      // selected keyframe, 1..count
  TrackKFrame = 1,      // selected keyframe's frame / 1000
  TrackFrame = 2,       // selected keyframe's frame % 1000
  TrackGetSet = 3,      // -1 take the host's frame, 1 send the host there
  TrackTop = 4,         // whole pixels; each margin's hundredths follow it
  TrackTopFrac = 5,
  TrackBottom = 6,
  TrackBottomFrac = 7,
  TrackLeft = 8,
  TrackLeftFrac = 9,
  TrackRight = 10,
  TrackRightFrac = 11,
  TrackKarMode = 12,    // keep-aspect mode, 0 off, 1..4
  TrackDelAdd = 13,     // -1 delete the selected keyframe, 1 insert after it
  TrackWidth = 14,      // output width, pixels
  TrackHeight = 15,     // output height, pixels
  kTrackCount = 16,
};

// The host reports a change of track t with this code + t.
constexpr int32_t kTrackChangeCode = 65536;

// Margins in keyframe-entry order. Side s has its hundredths in the entry at
// +4 + 4s and its tracks at 4 + 2s (whole pixels) and 5 + 2s (hundredths).
enum Side : int32_t { SideTop = 0, SideBottom = 1, SideLeft = 2, SideRight = 3 };

constexpr int32_t WholeTrackOf(Side side) { return 4 + 2 * side; }
constexpr int32_t FracTrackOf(Side side) { return 5 + 2 * side; }

// Margins in hundredths of a pixel, in Side order.
struct KeyframeEntry {
  int32_t frame;
  int32_t top;
  int32_t bottom;
  int32_t left;
  int32_t right;
};
static_assert(sizeof(KeyframeEntry) == 20, "keyframe entry is 20 bytes");
static_assert(offsetof(KeyframeEntry, top) == 4 && offsetof(KeyframeEntry, bottom) == 8 &&
                  offsetof(KeyframeEntry, left) == 12 && offsetof(KeyframeEntry, right) == 16,
              "margins follow the frame in Side order");

inline int32_t& MarginOf(KeyframeEntry& entry, Side side) {
  switch (side) {
    case SideTop: return entry.top;
    case SideBottom: return entry.bottom;
    case SideLeft: return entry.left;
    default: return entry.right;
  }
}

constexpr int32_t kMinKeyframes = 2;
constexpr int32_t kMaxKeyframes = 10;
constexpr int32_t kKeyframeEntries = kMaxKeyframes + 2;  // two sentinels

// The block the host persists with the project. entries[0] is the sentinel
// before the first keyframe (frame -1), entries[1..count] the keyframes in
// frame order, entries[count + 1] the sentinel after the last one.
struct KeyframeBlock {
  int32_t count;
  KeyframeEntry entries[kKeyframeEntries];
};
static_assert(sizeof(KeyframeBlock) == 244, "the host stores 244 bytes");
static_assert(offsetof(KeyframeBlock, entries) == 4, "entries follow count");

struct FilterTable;

// The host's limits, filled by fetch_system_info. 76 bytes; words not named
// here are the host's own and left unread.
struct SystemInfo {
  int32_t unread_0[3];
  int32_t min_width;
  int32_t min_height;
  int32_t max_width;
  int32_t max_height;
  int32_t frame_limit;  // last frame number of the project
  int32_t unread_32[11];
};
static_assert(sizeof(SystemInfo) == 76, "system info is 76 bytes");
static_assert(offsetof(SystemInfo, min_width) == 12, "");
static_assert(offsetof(SystemInfo, min_height) == 16, "");
static_assert(offsetof(SystemInfo, max_width) == 20, "");
static_assert(offsetof(SystemInfo, max_height) == 24, "");
static_assert(offsetof(SystemInfo, frame_limit) == 28, "");

using FetchCurrentFrameFn = int32_t(VANDREL_CALL*)(void* host_handle);
using CheckCurrentFrameFn = int32_t(VANDREL_CALL*)(void* host_handle);
using FetchSourceSizeFn = int32_t(VANDREL_CALL*)(void* host_handle, int32_t* width, int32_t* height);
using MoveToFrameFn = int32_t(VANDREL_CALL*)(void* host_handle, int32_t frame);
using RedisplayTracksFn = int32_t(VANDREL_CALL*)(FilterTable* record);
using FetchSystemInfoFn = int32_t(VANDREL_CALL*)(void* host_handle, SystemInfo* info);

// The host's table of operations. Only the six named slots are used; only
// fetch_system_info may be null.
struct HostFunctions {
  void* unused_0[6];
  FetchCurrentFrameFn fetch_current_frame;  // +24
  CheckCurrentFrameFn check_current_frame;  // +28: nonzero when +24 may be asked
  FetchSourceSizeFn fetch_source_size;      // +32
  MoveToFrameFn move_to_frame;              // +36
  void* unused_40[11];
  RedisplayTracksFn redisplay_tracks;       // +84: re-reads track values and ranges
  void* unused_88[18];
  FetchSystemInfoFn fetch_system_info;      // +160, may be null
};

// One frame handed to the frame callback. Both buffers hold the host's
// maximum height in lines of line_stride pixels.
struct FrameRecord {
  int32_t unread_0;
  PixelTriplet* frame_buffer;  // the frame on entry, the result on return
  PixelTriplet* work_buffer;   // scratch of the same geometry
  int32_t width;               // source width in; output width out
  int32_t height;              // source height in; output height out
  int32_t line_stride;         // pixels from line to line, both buffers
  int32_t unread_24;
  int32_t frame_number;
};

using FrameCallbackFn = int32_t(VANDREL_CALL*)(FilterTable* record, FrameRecord* frame);
using TrackUpdateCallbackFn = int32_t(VANDREL_CALL*)(FilterTable* record, int32_t code);
// Six words; the 2nd is the message, the 5th the host handle, the 6th the
// callback record. The others are the host's and are not read.
using WindowMessageCallbackFn = int32_t(VANDREL_CALL*)(intptr_t word_1, int32_t message,
                                                       intptr_t word_3, intptr_t word_4,
                                                       void* host_handle, FilterTable* record);

// The plug-in's table, handed to the host by GetFilterTable and passed back
// as the callback record of every callback.
struct FilterTable {
  uint32_t flags;
  uint32_t fixed_word_1;
  uint32_t fixed_word_2;
  char* name;
  int32_t track_count;
  char** track_names;
  int32_t* track_defaults;
  int32_t* track_minimums;  // written at run time, then redisplayed
  int32_t* track_maximums;  // written at run time, then redisplayed
  int32_t zero_36[3];
  FrameCallbackFn frame_callback;
  void* zero_52[2];
  TrackUpdateCallbackFn track_update_callback;
  WindowMessageCallbackFn window_message_callback;
  int32_t* track_values;            // filled by the host: current values
  int32_t zero_72;
  KeyframeBlock* persisted_block;
  int32_t persisted_block_size;
  int32_t zero_84;
  int32_t zero_88[2];
  HostFunctions* host_functions;    // filled by the host
  int32_t host_words[40];           // +100..+259, the host's own; start at 0
};

#define VANDREL_ASSERT_OFFSET(type, field, offset) \
  static_assert(!kHostLayout || offsetof(type, field) == (offset), #type "::" #field " offset")

VANDREL_ASSERT_OFFSET(HostFunctions, fetch_current_frame, 24);
VANDREL_ASSERT_OFFSET(HostFunctions, check_current_frame, 28);
VANDREL_ASSERT_OFFSET(HostFunctions, fetch_source_size, 32);
VANDREL_ASSERT_OFFSET(HostFunctions, move_to_frame, 36);
VANDREL_ASSERT_OFFSET(HostFunctions, redisplay_tracks, 84);
VANDREL_ASSERT_OFFSET(HostFunctions, fetch_system_info, 160);

VANDREL_ASSERT_OFFSET(FrameRecord, frame_buffer, 4);
VANDREL_ASSERT_OFFSET(FrameRecord, work_buffer, 8);
VANDREL_ASSERT_OFFSET(FrameRecord, width, 12);
VANDREL_ASSERT_OFFSET(FrameRecord, height, 16);
VANDREL_ASSERT_OFFSET(FrameRecord, line_stride, 20);
VANDREL_ASSERT_OFFSET(FrameRecord, frame_number, 28);
static_assert(!kHostLayout || sizeof(FrameRecord) == 32, "frame record is 32 bytes");

VANDREL_ASSERT_OFFSET(FilterTable, flags, 0);
VANDREL_ASSERT_OFFSET(FilterTable, fixed_word_1, 4);
VANDREL_ASSERT_OFFSET(FilterTable, fixed_word_2, 8);
VANDREL_ASSERT_OFFSET(FilterTable, name, 12);
VANDREL_ASSERT_OFFSET(FilterTable, track_count, 16);
VANDREL_ASSERT_OFFSET(FilterTable, track_names, 20);
VANDREL_ASSERT_OFFSET(FilterTable, track_defaults, 24);
VANDREL_ASSERT_OFFSET(FilterTable, track_minimums, 28);
VANDREL_ASSERT_OFFSET(FilterTable, track_maximums, 32);
VANDREL_ASSERT_OFFSET(FilterTable, zero_36, 36);
VANDREL_ASSERT_OFFSET(FilterTable, frame_callback, 48);
VANDREL_ASSERT_OFFSET(FilterTable, zero_52, 52);
VANDREL_ASSERT_OFFSET(FilterTable, track_update_callback, 60);
VANDREL_ASSERT_OFFSET(FilterTable, window_message_callback, 64);
VANDREL_ASSERT_OFFSET(FilterTable, track_values, 68);
VANDREL_ASSERT_OFFSET(FilterTable, zero_72, 72);
VANDREL_ASSERT_OFFSET(FilterTable, persisted_block, 76);
VANDREL_ASSERT_OFFSET(FilterTable, persisted_block_size, 80);
VANDREL_ASSERT_OFFSET(FilterTable, zero_84, 84);
VANDREL_ASSERT_OFFSET(FilterTable, zero_88, 88);
VANDREL_ASSERT_OFFSET(FilterTable, host_functions, 96);
VANDREL_ASSERT_OFFSET(FilterTable, host_words, 100);
static_assert(!kHostLayout || sizeof(FilterTable) >= 256, "host words reach at least +255");

#undef VANDREL_ASSERT_OFFSET

// Host window messages.
constexpr int32_t MsgFrameSizeRefresh = 1125;
constexpr int32_t MsgSetup = 1127;
constexpr int32_t MsgGetSet = 1135;

}  // namespace vandrel

extern "C" vandrel::FilterTable* VANDREL_CALL GetFilterTable(void);
