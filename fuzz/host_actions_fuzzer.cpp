// Plays a host that hands the plug-in anything: its input is a sequence of
// host actions (track values and change codes, window messages, overwrites of
// the stored block, frames of any size and content). After every action the
// invariants below are checked; a breach aborts.
//
// The plug-in's code is linked in directly, so the fuzzer sees its coverage;
// it is reached only through the table GetFilterTable returns, as a host
// reaches it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/host_records.h"
#include "common/plugin_state.h"
#include "host/frame_plans.h"
#include "pipeline/resample.h"

namespace {

using namespace vandrel;

// Reads the fuzzer's bytes as little-endian values; past the end, zeros.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | U8() << 8); }
  int32_t I32() { return static_cast<int32_t>(U16() | static_cast<uint32_t>(U16()) << 16); }
  // A value the plug-in is likely to care about, or any 32-bit value.
  int32_t Value() {
    static const int32_t interesting[] = {0,     1,    -1,   2,     3,     9,      10,         11,
                                          12,    99,   100,  999,   1000,  1001,   1917,       1920,
                                          32,    64,   5000, -1000, 65535, 65536,  65551,      INT32_MAX,
                                          INT32_MIN, INT32_MAX - 1, INT32_MIN + 1, 2147483, 21474836, -2147483};
    const uint8_t pick = U8();
    if (pick < 128) return interesting[pick % (sizeof(interesting) / sizeof(interesting[0]))];
    if (pick < 192) return static_cast<int8_t>(U8());
    return I32();
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

struct Host {
  FilterTable* table = nullptr;
  HostFunctions functions{};
  int32_t values[kTrackCount] = {};
  SystemInfo info{};
  int32_t source_width = 0;
  int32_t source_height = 0;
  int32_t current_frame = 0;
  int32_t current_frame_available = 1;
  int32_t redisplays = 0;
};

Host host;

// Actions applied over the whole run, reported when the fuzzer exits.
uint64_t actions_applied = 0;
void ReportActions() { std::fprintf(stderr, "host actions applied: %llu\n", static_cast<unsigned long long>(actions_applied)); }

int32_t VANDREL_CALL FetchCurrentFrame(void* handle) { return static_cast<Host*>(handle)->current_frame; }
int32_t VANDREL_CALL CheckCurrentFrame(void* handle) {
  return static_cast<Host*>(handle)->current_frame_available;
}
int32_t VANDREL_CALL FetchSourceSize(void* handle, int32_t* width, int32_t* height) {
  *width = static_cast<Host*>(handle)->source_width;
  *height = static_cast<Host*>(handle)->source_height;
  return 1;
}
int32_t VANDREL_CALL MoveToFrame(void*, int32_t) { return 1; }
int32_t VANDREL_CALL RedisplayTracks(FilterTable* record) {
  if (record != host.table) abort();
  ++host.redisplays;
  return 1;
}
int32_t VANDREL_CALL FetchSystemInfo(void* handle, SystemInfo* info) {
  *info = static_cast<Host*>(handle)->info;
  return 1;
}

// The plug-in's load-time state, restored before every input so that each
// input starts from a freshly loaded library.
struct LoadState {
  FilterTable table;
  int32_t minimums[kTrackCount];
  int32_t maximums[kTrackCount];
  KeyframeBlock block;
};
LoadState load_state;

void Reset() {
  FilterTable* table = GetFilterTable();
  if (host.table == nullptr) {
    load_state.table = *table;
    std::memcpy(load_state.minimums, table->track_minimums, sizeof load_state.minimums);
    std::memcpy(load_state.maximums, table->track_maximums, sizeof load_state.maximums);
    std::memcpy(&load_state.block, table->persisted_block, sizeof load_state.block);
  }
  *table = load_state.table;
  std::memcpy(table->track_minimums, load_state.minimums, sizeof load_state.minimums);
  std::memcpy(table->track_maximums, load_state.maximums, sizeof load_state.maximums);
  std::memcpy(table->persisted_block, &load_state.block, sizeof load_state.block);
  frame_plans = FramePlans{};
  source_size = SourceSize{};

  host = Host{};
  host.table = table;
  host.functions.fetch_current_frame = FetchCurrentFrame;
  host.functions.check_current_frame = CheckCurrentFrame;
  host.functions.fetch_source_size = FetchSourceSize;
  host.functions.move_to_frame = MoveToFrame;
  host.functions.redisplay_tracks = RedisplayTracks;
  host.functions.fetch_system_info = FetchSystemInfo;
  std::memcpy(host.values, table->track_defaults, sizeof host.values);
  table->track_values = host.values;
  table->host_functions = &host.functions;
  // A source size the aspect arithmetic can work with, until an action
  // changes it. The plug-in learns it only through message 1125 or a frame.
  host.source_width = 64;
  host.source_height = 48;
}

bool Usable(const KeyframeBlock& block) {
  if (block.count < 2 || block.count > 10) return false;
  for (int32_t i = 1; i <= block.count + 1; ++i)
    if (block.entries[i].frame <= block.entries[i - 1].frame) return false;
  return true;
}

[[noreturn]] void Breach(const char* what) {
  std::fprintf(stderr, "invariant breached: %s\n", what);
  abort();
}

// Frames are kept small so that the fuzzer stays fast; the buffers follow
// the host's contract: enough lines for the source and the output, and a
// line stride at least as wide as either.
constexpr int32_t kMaxSide = 96;
constexpr size_t kGuardPixels = 64;
constexpr uint8_t kGuardByte = 0xA5;

void RunFrame(Bytes& in) {
  const int32_t width = in.U8() % (kMaxSide + 1);
  const int32_t height = in.U8() % (kMaxSide + 1);
  const int32_t out_width = host.values[TrackWidth];
  const int32_t out_height = host.values[TrackHeight];
  if (out_width > kMaxSide || out_height > kMaxSide) return;  // beyond these buffers
  const int32_t stride = std::max(std::max(width, out_width), 1) + in.U8() % 5;
  const int32_t lines = std::max(std::max(height, out_height), 1);
  const size_t pixels = static_cast<size_t>(stride) * lines;

  // Each buffer sits between guard bytes; the frame holds random content.
  std::vector<PixelTriplet> frame(pixels + 2 * kGuardPixels), work(pixels + 2 * kGuardPixels);
  std::memset(frame.data(), kGuardByte, frame.size() * sizeof(PixelTriplet));
  std::memset(work.data(), kGuardByte, work.size() * sizeof(PixelTriplet));
  const uint8_t style = in.U8();
  uint32_t state = static_cast<uint32_t>(in.I32()) | 1u;
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      state = state * 1664525u + 1013904223u;
      int16_t v = static_cast<int16_t>(state >> 16);
      if (style % 4 == 0) v = (state >> 31) ? 32767 : -32768;  // extremes
      if (style % 4 == 1) v = static_cast<int16_t>(v % 16385);  // the ordinary range
      frame[kGuardPixels + i].channel[c] = v;
      work[kGuardPixels + i].channel[c] = static_cast<int16_t>(v ^ 0x5555);
    }
  const std::vector<PixelTriplet> frame_before = frame, work_before = work;

  // The frame runs on a kernel set the input picks, then again on the plain
  // set from the same buffers: the two must agree to the bit.
  const KernelSet set = kAllKernelSets[in.U8() % kKernelSetCount];
  if (!UseKernelSet(set)) UseFastestKernelSet();
  FrameRecord record{};
  record.frame_buffer = frame.data() + kGuardPixels;
  record.work_buffer = work.data() + kGuardPixels;
  record.width = width;
  record.height = height;
  record.line_stride = stride;
  record.frame_number = in.Value();
  const FrameRecord passed = record;
  const int32_t result = host.table->frame_callback(host.table, &record);

  std::vector<PixelTriplet> plain_frame = frame_before, plain_work = work_before;
  FrameRecord plain_record = passed;
  plain_record.frame_buffer = plain_frame.data() + kGuardPixels;
  plain_record.work_buffer = plain_work.data() + kGuardPixels;
  UseKernelSet(KernelSet::kPlain);
  const int32_t plain_result = host.table->frame_callback(host.table, &plain_record);
  UseFastestKernelSet();
  if (plain_result != result ||
      std::memcmp(plain_frame.data(), frame.data(), frame.size() * sizeof(PixelTriplet)) != 0 ||
      std::memcmp(plain_work.data(), work.data(), work.size() * sizeof(PixelTriplet)) != 0)
    Breach("the fast kernels differ from the plain ones");

  if (result == 1) {
    if (record.width != out_width || record.height != out_height) Breach("output size");
  } else if (result == 0) {
    if (record.width != passed.width || record.height != passed.height) Breach("failed frame changed the size");
  } else {
    Breach("frame result neither 0 nor 1");
  }
  if (record.frame_buffer != passed.frame_buffer || record.work_buffer != passed.work_buffer ||
      record.line_stride != passed.line_stride || record.frame_number != passed.frame_number)
    Breach("record words changed");

  // The vertical pass may write out_width x out_height of the frame buffer,
  // the horizontal pass out_width x height of the work buffer; nothing else.
  for (size_t i = 0; i < frame.size(); ++i) {
    const bool inside = i >= kGuardPixels && i < kGuardPixels + pixels;
    const int32_t x = inside ? static_cast<int32_t>((i - kGuardPixels) % stride) : -1;
    const int32_t y = inside ? static_cast<int32_t>((i - kGuardPixels) / stride) : -1;
    const bool in_pass_width = inside && x < out_width;
    if (!(in_pass_width && y < out_height) &&
        std::memcmp(&frame[i], &frame_before[i], sizeof(PixelTriplet)) != 0)
      Breach("frame buffer written outside the output region");
    if (!(in_pass_width && y < height) &&
        std::memcmp(&work[i], &work_before[i], sizeof(PixelTriplet)) != 0)
      Breach("work buffer written outside the horizontal result");
  }
}

void SetSystemInfo(Bytes& in) {
  switch (in.U8() % 8) {
    case 0: host.info.min_width = in.Value(); break;
    case 1: host.info.min_height = in.Value(); break;
    case 2: host.info.max_width = in.Value(); break;
    case 3: host.info.max_height = in.Value(); break;
    case 4: host.info.frame_limit = in.Value(); break;
    case 5: host.functions.fetch_system_info = host.functions.fetch_system_info ? nullptr : FetchSystemInfo; break;
    case 6: host.source_width = in.Value(); host.source_height = in.Value(); break;
    default: host.current_frame = in.Value(); host.current_frame_available = in.U8() & 1; break;
  }
}

enum class Action { kTrackChange, kBlockWrite, kOther };

// One action. After a direct write of the stored block the block may be
// anything; after a track change the plug-in has checked it.
Action Act(Bytes& in) {
  const uint8_t op = in.U8();
  switch (op % 8) {
    case 0: {  // a user moves a control: a value within the track's range
      const int32_t track = in.U8() % kTrackCount;
      const int32_t low = host.table->track_minimums[track];
      const int32_t high = host.table->track_maximums[track];
      int64_t v = in.Value();
      if (high >= low) v = low + (v - INT32_MIN) % (int64_t{high} - low + 1);
      host.values[track] = static_cast<int32_t>(v);
      host.table->track_update_callback(host.table, kTrackChangeCode + track);
      return Action::kTrackChange;
    }
    case 1: {  // any value, reported
      const int32_t track = in.U8() % kTrackCount;
      host.values[track] = in.Value();
      host.table->track_update_callback(host.table, kTrackChangeCode + track);
      return Action::kTrackChange;
    }
    case 2:  // any code
      host.table->track_update_callback(host.table, in.Value());
      return Action::kTrackChange;
    case 3: {
      static const int32_t messages[] = {MsgFrameSizeRefresh, MsgSetup, MsgGetSet};
      const uint8_t pick = in.U8();
      const int32_t message = pick < 192 ? messages[pick % 3] : in.Value();
      host.table->window_message_callback(in.I32(), message, in.I32(), in.I32(), &host, host.table);
      return Action::kOther;
    }
    case 4: {  // a damaged project: overwrite bytes of the stored block
      auto* bytes = reinterpret_cast<uint8_t*>(host.table->persisted_block);
      const size_t at = in.U8() % sizeof(KeyframeBlock);
      const size_t length = 1 + in.U8() % 8;
      for (size_t i = 0; i < length && at + i < sizeof(KeyframeBlock); ++i) bytes[at + i] = in.U8();
      return Action::kBlockWrite;
    }
    case 5: {  // a restored project: one whole int32 field of the block
      int32_t* words = reinterpret_cast<int32_t*>(host.table->persisted_block);
      words[in.U8() % (sizeof(KeyframeBlock) / 4)] = in.Value();
      return Action::kBlockWrite;
    }
    case 6:
      RunFrame(in);
      return Action::kOther;
    default:
      SetSystemInfo(in);
      return Action::kOther;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::atexit(ReportActions);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reset();
  Bytes in(data, size);
  for (int actions = 0; !in.empty() && actions < 256; ++actions) {
    const KeyframeBlock& block = *host.table->persisted_block;
    const bool usable_before = Usable(block);
    const Action action = Act(in);
    ++actions_applied;
    if (action == Action::kBlockWrite) continue;
    if (usable_before && !Usable(block)) Breach("a usable block became unusable");
    if (action == Action::kTrackChange && Usable(block) &&
        host.table->track_maximums[TrackSwitch] != block.count)
      Breach("the \" SWITCH\" maximum differs from the keyframe count");
  }
  return 0;
}
