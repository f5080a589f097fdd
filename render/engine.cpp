#include "render/engine.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "render/errors.h"
#include "render/files.h"

namespace vandrel::render {

namespace {

using standin::StandinHost;

// A frame's way through the run. Each frame takes a slot from reading to
// writing; the slot's stage says which thread may touch it: the stages
// ending in -ing belong to the one thread that set them, the others wait
// for the next thread to take the slot.
enum class Stage {
  kFree,
  kReading,        // the reader
  kRead,
  kConvertingIn,   // a converter: the source into the plug-in's channels
  kConverted,
  kFiltering,      // a worker, on its own plug-in
  kFiltered,
  kConvertingOut,  // a converter: the filtered channels into an output frame
  kDone,
  kWriting,        // the writer
};

// A frame buffer of the plug-in's pixels, not zeroed: a zero fill would be
// one more pass over fresh memory, dearer than a frame's conversion. The
// converters write a frame's channels before the plug-in reads them, and
// later frames find the last one's pixels in the buffer anyway.
class PixelBuffer {
 public:
  void Reserve(size_t count) {
    if (count <= size_) return;
    pixels_.reset(new PixelTriplet[count]);
    size_ = count;
    standin::AdviseHugePages(pixels_.get(), count * sizeof(PixelTriplet));
  }
  PixelTriplet* data() const { return pixels_.get(); }

 private:
  std::unique_ptr<PixelTriplet[]> pixels_;
  size_t size_ = 0;
};

struct Slot {
  Stage stage = Stage::kFree;
  SourceFrame source;
  // The frame buffer handed to the plug-in: the source's channels in, the
  // filtered frame out.
  PixelBuffer channels;
  std::vector<PixelTriplet> first_pass;  // two-pass depths: the first pass's result
  FilteredFrame out;
};

// Who takes a slot on from each waiting stage.
enum Role { kReader, kConverter, kWorker, kWriter, kRoles };

Role NextRole(Stage stage) {
  switch (stage) {
    case Stage::kFree: return kReader;
    case Stage::kRead:
    case Stage::kFiltered: return kConverter;
    case Stage::kConverted: return kWorker;
    default: return kWriter;
  }
}

// What the threads share, under one lock.
struct Shared {
  std::mutex lock;
  // One per role, so that a slot moving on wakes one thread that can take
  // it rather than every thread.
  std::condition_variable wake[kRoles];
  std::vector<Slot> slots;
  bool stop = false;
  std::exception_ptr error;  // the first failure

  // The slot at `stage` with the lowest frame number, or null.
  Slot* Oldest(Stage stage) {
    Slot* oldest = nullptr;
    for (Slot& slot : slots)
      if (slot.stage == stage && (oldest == nullptr || slot.source.index < oldest->source.index)) oldest = &slot;
    return oldest;
  }

  Slot* Find(int32_t index, Stage stage) {
    for (Slot& slot : slots)
      if (slot.stage == stage && slot.source.index == index) return &slot;
    return nullptr;
  }

  // Waits until `take` finds a slot (and moves it on), and returns it; null
  // once the run stops.
  template <class Take>
  Slot* Claim(Role role, Take take) {
    std::unique_lock<std::mutex> hold(lock);
    Slot* slot = nullptr;
    wake[role].wait(hold, [&] { return stop || (slot = take()) != nullptr; });
    return stop ? nullptr : slot;
  }

  static Slot* Move(Slot* slot, Stage to) {
    if (slot != nullptr) slot->stage = to;
    return slot;
  }

  void Pass(Slot& slot, Stage to) {
    {
      std::lock_guard<std::mutex> hold(lock);
      slot.stage = to;
    }
    wake[NextRole(to)].notify_one();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    for (auto& role : wake) role.notify_all();
  }

  void Fail(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!error) error = failure;
    }
    Stop();
  }
};

// The plug-in's frame buffers span the larger of the source and the output.
int32_t Stride(const FrameRun& run) { return std::max(run.source_width, run.width); }
size_t BufferPixels(const FrameRun& run) {
  return static_cast<size_t>(Stride(run)) * std::max(run.source_height, run.height);
}

void ReadFrames(Clip& clip, const FrameRun& run, Shared& shared) {
  try {
    for (int32_t index = run.first; index <= run.last; ++index) {
      Slot* slot = shared.Claim(kReader, [&] { return Shared::Move(shared.Oldest(Stage::kFree), Stage::kReading); });
      if (slot == nullptr) return;
      slot->source.index = index;
      clip.Read(index, slot->source);
      shared.Pass(*slot, Stage::kRead);
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

// Converts frames both ways, the oldest filtered frame first, since the
// writer waits for it.
void ConvertFrames(const SourceConverter& converter, const OutputConverter& output, const FrameRun& run,
                   Shared& shared) {
  try {
    const size_t pixels = BufferPixels(run);
    for (;;) {
      Slot* slot = shared.Claim(kConverter, [&] {
        if (Slot* filtered = Shared::Move(shared.Oldest(Stage::kFiltered), Stage::kConvertingOut)) return filtered;
        return Shared::Move(shared.Oldest(Stage::kRead), Stage::kConvertingIn);
      });
      if (slot == nullptr) return;
      if (slot->stage == Stage::kConvertingIn) {
        slot->channels.Reserve(pixels);
        converter.ToChannels(slot->source, 0, slot->channels.data(), Stride(run));
        shared.Pass(*slot, Stage::kConverted);
      } else {
        FrameRecord record{};
        record.frame_buffer = slot->channels.data();
        record.line_stride = Stride(run);
        output.FromChannels(record, output.passes() - 1, slot->first_pass, slot->out.bytes);
        slot->out.index = slot->source.index;
        slot->out.has_source = run.wants_source && run.wants_source(slot->out.index);
        if (slot->out.has_source) converter.ToPicture(slot->source, slot->out.source);
        shared.Pass(*slot, Stage::kDone);
      }
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

// Filters converted frames on one plug-in. A two-pass depth's second pass
// is converted here, between the passes.
void FilterOn(StandinHost& host, const SourceConverter& converter, const OutputConverter& output,
                  const FrameRun& run, Shared& shared) {
  try {
    PixelBuffer work;
    work.Reserve(BufferPixels(run));
    for (;;) {
      Slot* slot = shared.Claim(kWorker, [&] { return Shared::Move(shared.Oldest(Stage::kConverted), Stage::kFiltering); });
      if (slot == nullptr) return;
      const int32_t index = slot->source.index;
      for (int32_t pass = 0; pass < converter.passes(); ++pass) {
        if (pass > 0) converter.ToChannels(slot->source, pass, slot->channels.data(), Stride(run));
        FrameRecord record{};
        record.frame_buffer = slot->channels.data();
        record.work_buffer = work.data();
        record.width = run.source_width;
        record.height = run.source_height;
        record.line_stride = Stride(run);
        record.frame_number = index;
        if (host.FilterFrame(record) != 1)
          throw RenderError("the plug-in could not filter frame " + std::to_string(index) + " (out of memory)");
        if (record.width != run.width || record.height != run.height)
          throw RenderError("the plug-in returned frame " + std::to_string(index) + " at " +
                            std::to_string(record.width) + "x" + std::to_string(record.height));
        if (pass + 1 < converter.passes()) output.FromChannels(record, pass, slot->first_pass, slot->out.bytes);
      }
      shared.Pass(*slot, Stage::kFiltered);
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

// Converting a frame in and out takes about twice the processor time of
// filtering it, so a few workers get two converters each, lest the workers
// wait for them; past the core count, one each.
size_t ConverterCount(size_t workers) {
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(2 * workers, std::max(workers, cores));
}

// Asynchronous signals go to the writing thread alone, whose handlers may
// then remove the partial output; the other threads block them from birth.
// Faults stay deliverable to the thread that causes them.
sigset_t AsynchronousSignals() {
  sigset_t blocked;
  sigfillset(&blocked);
  for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  return blocked;
}

// Stops and joins the threads however the writer leaves.
class Threads {
 public:
  explicit Threads(Shared& shared) : shared_(shared) {}
  ~Threads() {
    shared_.Stop();
    for (std::thread& thread : threads_) thread.join();
  }
  template <class F>
  void Start(F&& body) {
    threads_.emplace_back(std::forward<F>(body));
  }

 private:
  Shared& shared_;
  std::vector<std::thread> threads_;
};

}  // namespace

void FilterFrames(Clip& clip, const std::vector<std::unique_ptr<StandinHost>>& hosts,
                  const OutputConverter& output, const FrameRun& run,
                  const std::function<void(const FilteredFrame&)>& sink) {
  Shared shared;
  // Enough frames in flight that every worker can filter while one frame is
  // read, one is converted each way and one is written. The slots' buffers
  // are allocated by the threads that first fill them.
  shared.slots.resize(hosts.size() + 4);
  const SourceConverter& converter = clip.converter();
  {
    Threads threads(shared);
    try {
      {
        SignalsBlocked blocked(AsynchronousSignals());
        threads.Start([&] { ReadFrames(clip, run, shared); });
        for (const auto& host : hosts)
          threads.Start([&, worker = host.get()] { FilterOn(*worker, converter, output, run, shared); });
        for (size_t i = 0; i < ConverterCount(hosts.size()); ++i)
          threads.Start([&] { ConvertFrames(converter, output, run, shared); });
      }
      for (int32_t index = run.first; index <= run.last; ++index) {
        Slot* slot = shared.Claim(kWriter, [&] { return Shared::Move(shared.Find(index, Stage::kDone), Stage::kWriting); });
        if (slot == nullptr) break;
        sink(slot->out);
        shared.Pass(*slot, Stage::kFree);
      }
    } catch (...) {
      shared.Fail(std::current_exception());
    }
  }
  if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace vandrel::render
