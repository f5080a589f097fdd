// The parallel frame loop: frames reach the writer in order, and a failure on
// any thread, the reader's, a placing one's or the writer's, ends the run with
// that one error and no thread left behind; whether one thread reads or every
// converting thread reads its own frames, and whether converter threads
// convert or the workers convert their own frames. Frames are placed as they
// are converted out, and a file being replaced takes them in any order.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "render/engine/engine.h"
#include "render/base/errors.h"
#include "render/output/frame_writer.h"
#include "render_support.h"
#include "test_support.h"

namespace vandrel::render {
namespace {

using standin::StandinHost;

constexpr int32_t kWidth = 24;
constexpr int32_t kHeight = 16;
constexpr int32_t kFrames = 40;

// Flat pictures whose level is the frame number; reading frame `fail_at`
// fails. `any_frame`: read on the converting threads, in any order.
class CountingClip : public Clip {
 public:
  CountingClip(int32_t fail_at, bool any_frame) : fail_at_(fail_at), any_frame_(any_frame) {
    format_.layout.width = kWidth;
    format_.layout.height = kHeight;
    format_.frame_count = kFrames;
    converter_ = MakePictureConverter(8);
  }
  void Read(int32_t index, SourceFrame& frame) override {
    if (index == fail_at_) throw RenderError("frame " + std::to_string(index) + " is unreadable");
    frame.picture.Resize(kWidth, kHeight);
    for (auto& plane : frame.picture.planes) plane.assign(plane.size(), index * kFineSteps);
  }
  bool ReadsAnyFrame() const override { return any_frame_; }

 private:
  int32_t fail_at_;
  bool any_frame_;
};

std::vector<std::unique_ptr<StandinHost>> Hosts(int32_t count) {
  std::vector<std::unique_ptr<StandinHost>> hosts;
  for (int32_t i = 0; i < count; ++i) {
    hosts.push_back(std::make_unique<StandinHost>(standin::DefaultPluginPath()));
    hosts.back()->Setup(testing::Limits(kWidth, kHeight, kWidth, kHeight, kFrames - 1), kWidth, kHeight);
    hosts.back()->SetTrack(TrackWidth, kWidth);
    hosts.back()->SetTrack(TrackHeight, kHeight);
  }
  return hosts;
}

// Frames `first` to the clip's last, filtered at their own size.
FrameRun RunFrom(int32_t first) {
  FrameRun run;
  run.first = first;
  run.last = kFrames - 1;
  run.source_width = run.width = kWidth;
  run.source_height = run.height = kHeight;
  return run;
}

struct FailureCase {
  const char* name;
  int32_t read_fails_at;   // -1: never
  int32_t write_fails_at;  // -1: never
  int32_t place_fails_at;  // -1: never
  const char* message;     // "": the run succeeds
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// How the threads share the work.
struct Threading {
  const char* name;
  bool any_frame;     // the clip reads any frame on any thread
  size_t converters;  // 0: the workers convert their own frames
};

class EngineTest : public ::testing::TestWithParam<std::tuple<FailureCase, Threading>> {};

TEST_P(EngineTest, WritesInOrderUntilTheFirstFailure) {
  const FailureCase& c = std::get<0>(GetParam());
  const Threading& threading = std::get<1>(GetParam());
  CountingClip clip(c.read_fails_at, threading.any_frame);
  const auto hosts = Hosts(4);
  const OutputConverter output(8, kWidth, kHeight);
  const FrameRun run = RunFrom(3);
  // Frames placed as they are converted out, on any thread; each before the
  // writer has it. Every third frame comes with its source picture.
  class TestSink : public FrameSink {
   public:
    explicit TestSink(const FailureCase& c) : c_(c) {}
    bool WantsSource(int32_t index) const override { return index % 3 == 0; }
    void Place(const FilteredFrame& frame) override {
      if (frame.index == c_.place_fails_at) throw RenderError("no space left on the device");
      std::lock_guard<std::mutex> hold(lock_);
      EXPECT_EQ(frame.planes.planes[0][0], 128 + frame.index);
      placed.insert(frame.index);
    }
    void Take(const FilteredFrame& frame) override {
      if (frame.index == c_.write_fails_at) throw RenderError("the disk is full");
      // The identity render of a flat frame at level n: every sample is 128 + n.
      for (int32_t p = 0; p < 3; ++p) {
        const uint8_t* first = frame.planes.planes[p];
        const uint8_t* last = first + (frame.planes.layout.PlaneHeight(p) - 1) * frame.planes.strides[p] +
                              frame.planes.LineBytes(p) - 1;
        ASSERT_EQ(*first, 128 + frame.index) << "plane " << p;
        ASSERT_EQ(*last, 128 + frame.index) << "plane " << p;
      }
      EXPECT_EQ(frame.has_source, WantsSource(frame.index)) << frame.index;
      if (frame.has_source) {
        EXPECT_EQ(frame.source.planes[0].at(0), frame.index * kFineSteps);
      }
      {
        std::lock_guard<std::mutex> hold(lock_);
        EXPECT_EQ(placed.count(frame.index), 1u) << frame.index;
      }
      written.push_back(frame.index);
    }
    std::multiset<int32_t> placed;
    std::vector<int32_t> written;

   private:
    const FailureCase& c_;
    std::mutex lock_;
  } sink(c);
  const std::multiset<int32_t>& placed = sink.placed;
  const std::vector<int32_t>& written = sink.written;
  std::string error;
  try {
    FilterFrames(clip, hosts, output, run, sink, threading.converters);
  } catch (const RenderError& failure) {
    error = failure.what();
  }
  EXPECT_EQ(error, c.message);
  // Every frame up to the failure at most, in order; all of them without one.
  const int32_t failed_at = std::max({c.read_fails_at, c.write_fails_at, c.place_fails_at});
  const int32_t end = failed_at >= 0 ? failed_at : kFrames;
  if (failed_at < 0) {
    EXPECT_EQ(written.size(), static_cast<size_t>(end - run.first));
  } else {
    EXPECT_LE(written.size(), static_cast<size_t>(end - run.first));
  }
  for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], run.first + static_cast<int32_t>(i));
  if (failed_at < 0) {
    EXPECT_EQ(placed, std::multiset<int32_t>(written.begin(), written.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EngineTest,
    ::testing::Combine(::testing::Values(FailureCase{"Complete", -1, -1, -1, ""},
                                         FailureCase{"ReaderFails", 17, -1, -1, "frame 17 is unreadable"},
                                         FailureCase{"WriterFails", -1, 9, -1, "the disk is full"},
                                         FailureCase{"PlacingFails", -1, -1, 12, "no space left on the device"}),
                       ::testing::Values(Threading{"OneReaderConverters", false, 3},
                                         Threading{"OneReaderWorkersConvert", false, 0},
                                         Threading{"EachReadsConverters", true, 3},
                                         Threading{"EachReadsWorkersConvert", true, 0})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// Behind a sink that paces the run, workers join only while the writer
// waits for them. A writer slower than one worker (an encoder) keeps the
// run on one worker or two, and few frames read ahead of it; reading slower
// than the writer takes the frames (each worker reads its own) brings the
// others in. A sink that does not pace the run has every worker from the
// start.
struct PaceCase {
  const char* name;
  bool paces;
  bool any_frame;  // the workers read their own frames
  int read_ms;     // each Read() sleeps this long
  int take_ms;     // each Take() sleeps this long
  size_t most_workers;
  size_t least_workers;
  int32_t most_ahead;  // frames read and not yet placed, at most
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << c.name; }

class WorkerPaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(WorkerPaceTest, WorkersJoinWhileTheWriterWaitsForThem) {
  const PaceCase& c = GetParam();
  class PacedClip : public CountingClip {
   public:
    PacedClip(const PaceCase& c) : CountingClip(-1, c.any_frame), c_(c) {}
    void Read(int32_t index, SourceFrame& frame) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(c_.read_ms));
      CountingClip::Read(index, frame);
      std::lock_guard<std::mutex> hold(lock);
      most_ahead = std::max(most_ahead, ++ahead);
    }
    std::mutex lock;
    int32_t ahead = 0;
    int32_t most_ahead = 0;

   private:
    const PaceCase& c_;
  } clip(c);
  class PacedSink : public FrameSink {
   public:
    PacedSink(const PaceCase& c, PacedClip& clip) : c_(c), clip_(clip) {}
    void Place(const FilteredFrame&) override {
      std::lock_guard<std::mutex> hold(clip_.lock);
      --clip_.ahead;
      placing.insert(std::this_thread::get_id());
    }
    void Take(const FilteredFrame& frame) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(c_.take_ms));
      written.push_back(frame.index);
    }
    bool Paces() const override { return c_.paces; }
    std::set<std::thread::id> placing;
    std::vector<int32_t> written;

   private:
    const PaceCase& c_;
    PacedClip& clip_;
  } sink(c, clip);
  const auto hosts = Hosts(8);
  const OutputConverter output(8, kWidth, kHeight);
  const FrameRun run = RunFrom(0);
  FilterFrames(clip, hosts, output, run, sink, 0);
  ASSERT_EQ(sink.written.size(), static_cast<size_t>(kFrames));
  for (int32_t i = 0; i < kFrames; ++i) EXPECT_EQ(sink.written[static_cast<size_t>(i)], i);
  EXPECT_LE(sink.placing.size(), c.most_workers);
  EXPECT_GE(sink.placing.size(), c.least_workers);
  EXPECT_LE(clip.most_ahead, c.most_ahead);
}

INSTANTIATE_TEST_SUITE_P(Paces, WorkerPaceTest,
                         ::testing::Values(
                             // Each worker that joined holds a frame, and
                             // the reader one more than them ahead. A busy
                             // machine may hold a worker up long enough
                             // for one or two to join.
                             PaceCase{"SlowWriterOneReader", true, false, 0, 20, 3, 1, 7},
                             PaceCase{"SlowWriterEachReads", true, true, 0, 20, 3, 1, 3},
                             PaceCase{"SlowReadingEachReads", true, true, 6, 0, 8, 4, kFrames},
                             PaceCase{"NotPacedSlowWriter", false, false, 0, 8, 8, 4, kFrames}),
                         [](const auto& info) { return std::string(info.param.name); });

// A YUV4MPEG2 file that the run replaces takes each frame at its place, in
// any order, and ends as the same frames written in order make it, whether
// a frame's planes are packed (one write) or each line has padding after it
// (a write of many pieces). An output written in place (a device here)
// takes them in order only.
TEST(FramePlacementTest, FramesPlacedInAnyOrderMakeTheFileInOrder) {
  testing::ScratchFolder folder;
  CountingClip clip(-1, true);
  OutputSettings settings;
  settings.layout = {kWidth, kHeight, Subsampling::k420, ChromaSiting::kCentre, 10};
  constexpr int32_t kPadding = 8;
  std::vector<FrameBytes> frames, padded_frames;
  std::vector<PlanarFrame> planes, padded;
  frames.reserve(5);  // the views point into the frames' bytes
  padded_frames.reserve(5);
  for (int32_t i = 0; i < 5; ++i) {
    frames.emplace_back(PackedFrameBytes(settings.layout));
    for (size_t k = 0; k < frames.back().size(); ++k) frames.back()[k] = static_cast<uint8_t>(i * 31 + k % 251);
    planes.push_back(PackedPlanes(settings.layout, frames.back().data()));
    padded_frames.emplace_back();
    PlanarFrame frame;
    frame.layout = settings.layout;
    std::vector<size_t> starts;
    for (int32_t p = 0; p < 3; ++p) {
      starts.push_back(padded_frames.back().size());
      frame.strides[p] = static_cast<ptrdiff_t>(frame.LineBytes(p)) + kPadding;
      for (int32_t y = 0; y < settings.layout.PlaneHeight(p); ++y) {
        const uint8_t* line = planes.back().planes[p] + y * planes.back().strides[p];
        padded_frames.back().insert(padded_frames.back().end(), line, line + frame.LineBytes(p));
        padded_frames.back().insert(padded_frames.back().end(), kPadding, uint8_t{0xee});
      }
    }
    for (int32_t p = 0; p < 3; ++p) frame.planes[p] = padded_frames.back().data() + starts[p];
    padded.push_back(frame);
  }

  OutputFile in_order_file(folder / "in_order.y4m");
  OutputFile placed_file(folder / "placed.y4m");
  OutputFile padded_file(folder / "placed_padded.y4m");
  OutputFile device("/dev/null");
  const auto in_order = OpenFrameWriter(settings, clip.format(), clip.AudioFile(), in_order_file);
  const auto placed = OpenFrameWriter(settings, clip.format(), clip.AudioFile(), placed_file);
  const auto placed_padded = OpenFrameWriter(settings, clip.format(), clip.AudioFile(), padded_file);
  EXPECT_FALSE(OpenFrameWriter(settings, clip.format(), clip.AudioFile(), device)->PlacesFrames());
  ASSERT_TRUE(placed->PlacesFrames());
  for (const PlanarFrame& frame : planes) in_order->Write(frame);
  for (int32_t position : {3, 0, 4, 2, 1}) {
    placed->Place(position, planes[static_cast<size_t>(position)]);
    placed_padded->Place(position, padded[static_cast<size_t>(position)]);
  }
  in_order->Finish();
  placed->Finish();
  placed_padded->Finish();
  const std::string expected = testing::ReadFile(folder / "in_order.y4m");
  const size_t header = expected.find('\n') + 1;
  ASSERT_EQ(expected.size(), header + frames.size() * (6 + frames[0].size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t at = header + i * (6 + frames[0].size());
    EXPECT_EQ(expected.substr(at, 6), "FRAME\n") << i;
    EXPECT_EQ(expected.compare(at + 6, frames[i].size(), reinterpret_cast<const char*>(frames[i].data()),
                               frames[i].size()),
              0)
        << i;
  }
  EXPECT_EQ(testing::ReadFile(folder / "placed.y4m"), expected);
  EXPECT_EQ(testing::ReadFile(folder / "placed_padded.y4m"), expected);
}

}  // namespace
}  // namespace vandrel::render
