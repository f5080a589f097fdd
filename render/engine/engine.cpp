#include "render/engine/engine.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "render/base/errors.h"
#include "render/base/files.h"
#include "render/base/frame_bytes.h"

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
  kConvertingIn,   // a converter or a worker: the source into the plug-in's channels
  kConverted,
  kFiltering,      // a worker, on its own plug-in
  kFiltered,
  kConvertingOut,  // a converter or a worker: the filtered channels into an output frame
  kDone,
  kWriting,        // the writer
};

// A frame buffer of the plug-in's pixels, on huge pages as the frames'
// bytes are (standin/large_pages.h), and not zeroed: a zero fill would be one more
// pass over fresh memory, dearer than a frame's conversion. The converters
// write a frame's channels before the plug-in reads them, and later frames
// find the last one's pixels in the buffer anyway.
class PixelBuffer {
 public:
  void Reserve(size_t count) {
    if (count <= size_) return;
    pixels_.reset(LargePageAllocator<PixelTriplet>().allocate(count));
    size_ = count;
    holds = nullptr;
  }
  PixelTriplet* data() const { return pixels_.get(); }

  // What the buffer holds, so that a still's next frame restores only what
  // the plug-in overwrote: the channels of `holds_pass` from `holds`,
  // except lines [0, dirty_height) x columns [0, dirty_width), where the
  // plug-in wrote its frame (a pass writes nothing else of its destination).
  const SourceConverter* holds = nullptr;
  int32_t holds_pass = 0;
  int32_t dirty_width = 0;
  int32_t dirty_height = 0;

 private:
  struct Release {
    void operator()(PixelTriplet* pixels) const { LargePageAllocator<PixelTriplet>().deallocate(pixels, 0); }
  };
  std::unique_ptr<PixelTriplet[], Release> pixels_;
  size_t size_ = 0;
};

struct Slot {
  Stage stage = Stage::kFree;
  SourceFrame source;
  bool unread = false;  // taken to convert before any thread read the frame
  // The frame buffer handed to the plug-in, the source's channels in and the
  // filtered frame out; one of the shared ones, held from converting in to
  // converting out.
  PixelBuffer* channels = nullptr;
  std::vector<PixelTriplet> first_pass;  // two-pass depths: the first pass's result
  FilteredFrame out;
};

// Who takes a slot on from each waiting stage.
enum Role { kReader, kConverter, kWorker, kWriter, kRoles };

// The roles, as bits, that may take a slot on from `stage`. Workers take
// read frames as well as converters do (see FilterOn), and where they read
// frames themselves, free slots too.
unsigned NextRoles(Stage stage) {
  constexpr unsigned kConverts = 1u << kConverter | 1u << kWorker;
  switch (stage) {
    case Stage::kFree: return 1u << kReader | kConverts;
    case Stage::kRead: return kConverts;
    case Stage::kConverted: return 1u << kWorker;
    case Stage::kFiltered: return 1u << kConverter;
    default: return 1u << kWriter;
  }
}

// What the threads share, under one lock.
struct Shared {
  std::mutex lock;
  // One per role, so that a slot moving on wakes one thread that can take
  // it rather than every thread.
  std::condition_variable wake[kRoles];
  std::vector<Slot> slots;
  // Fewer frame buffers than slots: the frames read ahead and those waiting
  // to be written need none, and each is 6 bytes a pixel of fresh memory.
  std::vector<PixelBuffer> buffers;
  std::vector<PixelBuffer*> idle_buffers;
  // Clips that read any frame on any thread have no reader thread: the
  // thread that converts a frame in reads it first, while its cache is
  // free for it. `next_read` is the next frame to take, up to `last`.
  bool self_read = false;
  int32_t next_read = 0;
  int32_t last = 0;
  // Behind a sink that paces the run, workers join one at a time, when the
  // writer, past its first frame, waits while every worker that has joined
  // holds a frame and more frames wait for one: a run bound by its encoder
  // keeps to the few workers that keep up with it, and those that never
  // join never touch their frame buffers or the plug-in's scratch, fresh
  // memory that the encoder would otherwise get. A worker's first frame is
  // slow (its buffers are fresh, its caches cold) and keeps the writer
  // waiting, so the next worker joins only once the last one has handed a
  // frame on. Workers 0..active-1 take frames; `holding` of them hold one.
  size_t workers = 0;
  size_t active = 1;
  size_t holding = 0;
  bool newest_settled = true;  // worker active-1 has handed a frame on
  std::condition_variable join;
  size_t waiting[kRoles] = {};  // threads of each role waiting in Claim
  size_t written = 0;           // frames the writer has taken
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

  // A frame to convert in, with a frame buffer: the oldest read frame, or
  // where threads read for themselves, the next frame in a free slot. Null
  // when there is none or no buffer is idle.
  Slot* TakeToConvert() {
    if (idle_buffers.empty()) return nullptr;
    Slot* slot = Oldest(Stage::kRead);
    const bool unread = slot == nullptr && self_read && next_read <= last;
    if (unread && (slot = FreeSlot()) != nullptr) slot->source.index = next_read++;
    if (slot == nullptr) return nullptr;
    slot->stage = Stage::kConvertingIn;
    slot->unread = unread;
    slot->channels = idle_buffers.back();
    idle_buffers.pop_back();
    return slot;
  }

  // A free slot for the next frame, or null. The run keeps two slots for
  // each worker that has not joined; the rest take frames, those that have
  // held one first, so that a run that keeps to a few workers touches the
  // output bytes of a few slots only.
  Slot* FreeSlot() {
    size_t taken = 0;
    Slot* free = nullptr;
    for (Slot& slot : slots) {
      if (slot.stage != Stage::kFree)
        ++taken;
      else if (free == nullptr || (free->out.planes.planes[0] == nullptr && slot.out.planes.planes[0] != nullptr))
        free = &slot;
    }
    return taken + 2 * (workers - active) < slots.size() ? free : nullptr;
  }

  // A free slot to read the next frame into, while fewer frames wait to be
  // converted in than one more than the workers that have joined: each
  // waiting frame holds its decoder's picture, and a decoder's pool grows
  // to what is held. Null otherwise.
  Slot* TakeToRead() {
    size_t ahead = 0;
    for (const Slot& slot : slots) ahead += slot.stage == Stage::kRead;
    return ahead <= active ? Move(FreeSlot(), Stage::kReading) : nullptr;
  }

  // Whether a worker could take a frame now: a converted one, or one to
  // convert in with an idle frame buffer.
  bool FrameWaits() {
    if (Oldest(Stage::kConverted) != nullptr) return true;
    if (idle_buffers.empty()) return false;
    return Oldest(Stage::kRead) != nullptr || (self_read && next_read <= last && FreeSlot() != nullptr);
  }

  // Under the lock: one more worker, when the run is starved of them.
  void JoinIfStarved() {
    if (active < workers && newest_settled && written > 0 && waiting[kWriter] > 0 && holding == active &&
        FrameWaits()) {
      ++active;
      newest_settled = false;
      wake[kReader].notify_one();
      join.notify_all();
    }
  }

  // Waits until `take` finds a slot (and moves it on), and returns it; null
  // once the run stops. A worker, numbered `worker`, first waits to join.
  template <class Take>
  Slot* Claim(Role role, Take take, size_t worker = 0) {
    std::unique_lock<std::mutex> hold(lock);
    if (role == kWorker && worker >= active) {
      join.wait(hold, [&] { return stop || worker < active; });
    }
    for (;;) {
      if (stop) return nullptr;
      if (Slot* slot = take()) {
        if (role == kWorker) ++holding;
        // It may have taken a frame that the reader waits to replace.
        if (role != kReader && waiting[kReader] > 0) wake[kReader].notify_one();
        return slot;
      }
      ++waiting[role];
      JoinIfStarved();
      wake[role].wait(hold);
      --waiting[role];
    }
  }

  static Slot* Move(Slot* slot, Stage to) {
    if (slot != nullptr) slot->stage = to;
    return slot;
  }

  // Hands the slot on; `worker`: the worker that held it, if one did. A
  // converted-out frame gives its frame buffer back, which may let a thread
  // convert the next frame in.
  void Pass(Slot& slot, Stage to, const size_t* worker = nullptr) {
    unsigned roles = NextRoles(to);
    {
      std::lock_guard<std::mutex> hold(lock);
      slot.stage = to;
      if (worker != nullptr) {
        --holding;
        if (*worker + 1 == active) newest_settled = true;
      }
      if (to == Stage::kFree) ++written;
      if (to == Stage::kDone) {
        idle_buffers.push_back(slot.channels);
        slot.channels = nullptr;
        roles |= NextRoles(Stage::kRead);
      }
      JoinIfStarved();
    }
    for (int role = 0; role < kRoles; ++role)
      if (roles & (1u << role)) wake[role].notify_one();
  }

  // The slot stays with the thread that holds it; only its stage changes.
  void Retag(Slot& slot, Stage to) {
    std::lock_guard<std::mutex> hold(lock);
    slot.stage = to;
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    for (auto& role : wake) role.notify_all();
    join.notify_all();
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
      Slot* slot = shared.Claim(kReader, [&] { return shared.TakeToRead(); });
      if (slot == nullptr) return;
      slot->source.index = index;
      clip.Read(index, slot->source);
      shared.Pass(*slot, Stage::kRead);
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

// A pass's channels into the buffer: where it holds a still's channels for
// the same pass, only the part that the plug-in overwrote.
void WriteChannels(const SourceConverter& converter, const SourceFrame& source, int32_t pass, int32_t stride,
                   PixelBuffer& buffer, size_t pixels) {
  buffer.Reserve(pixels);
  if (buffer.holds != &converter || buffer.holds_pass != pass ||
      !converter.RestoreChannels(pass, buffer.data(), stride, buffer.dirty_width, buffer.dirty_height))
    converter.ToChannels(source, pass, buffer.data(), stride);
  buffer.holds = &converter;
  buffer.holds_pass = pass;
  buffer.dirty_width = buffer.dirty_height = 0;
}

// The frame into its channels, read first when no thread has read it.
void ConvertIn(Clip& clip, const FrameRun& run, Slot& slot) {
  if (slot.unread) clip.Read(slot.source.index, slot.source);
  WriteChannels(clip.converter(), slot.source, 0, Stride(run), *slot.channels, BufferPixels(run));
}

void ConvertOut(const SourceConverter& converter, const OutputConverter& output, const FrameRun& run,
                FrameSink& sink, Slot& slot) {
  FrameRecord record{};
  record.frame_buffer = slot.channels->data();
  record.line_stride = Stride(run);
  // The slot's frame bytes are sized once, at its first frame.
  if (slot.out.planes.planes[0] == nullptr) {
    slot.out.bytes.resize(PackedFrameBytes(output.layout()));
    slot.out.planes = PackedPlanes(output.layout(), slot.out.bytes.data());
  }
  output.FromChannels(record, output.passes() - 1, slot.first_pass, slot.out.planes);
  slot.out.index = slot.source.index;
  slot.out.has_source = sink.WantsSource(slot.out.index);
  if (slot.out.has_source) converter.ToPicture(slot.source, slot.out.source);
  sink.Place(slot.out);
  // A decoded frame goes back to its decoder's pool as soon as it can.
  slot.source.decoded.reset();
  for (PlaneView& plane : slot.source.planes) plane = {};
}

// Converts frames both ways beside the workers, the oldest filtered frame
// first, since the writer waits for it.
void ConvertFrames(Clip& clip, const OutputConverter& output, const FrameRun& run, FrameSink& sink,
                   Shared& shared) {
  try {
    for (;;) {
      Slot* slot = shared.Claim(kConverter, [&] {
        if (Slot* filtered = Shared::Move(shared.Oldest(Stage::kFiltered), Stage::kConvertingOut)) return filtered;
        return shared.TakeToConvert();
      });
      if (slot == nullptr) return;
      if (slot->stage == Stage::kConvertingIn) {
        ConvertIn(clip, run, *slot);
        shared.Pass(*slot, Stage::kConverted);
      } else {
        ConvertOut(clip.converter(), output, run, sink, *slot);
        shared.Pass(*slot, Stage::kDone);
      }
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

// Filters frames on one plug-in. A worker filters a converted frame when
// there is one; otherwise it converts the next frame in itself and filters
// it at once, while the channels it wrote last are still in its caches.
// With `converts_out` (no converter threads beside the workers) it also
// turns the filtered frame into the output frame, still warm from the
// plug-in. A two-pass depth's second pass is converted here, between the
// passes. `worker` numbers it in the order in which workers join.
void FilterOn(StandinHost& host, size_t worker, Clip& clip, const OutputConverter& output, const FrameRun& run,
              FrameSink& sink, bool converts_out, Shared& shared) {
  try {
    const SourceConverter& converter = clip.converter();
    // A 16-bit source into an output of 14 bits or fewer: the first pass,
    // the top 14 bits, holds all that the output keeps.
    const int32_t passes = std::min(converter.passes(), output.passes());
    PixelBuffer work;
    for (;;) {
      Slot* slot = shared.Claim(
          kWorker,
          [&] {
            if (Slot* converted = Shared::Move(shared.Oldest(Stage::kConverted), Stage::kFiltering)) return converted;
            return shared.TakeToConvert();
          },
          worker);
      if (slot == nullptr) return;
      work.Reserve(BufferPixels(run));
      if (slot->stage == Stage::kConvertingIn) {
        ConvertIn(clip, run, *slot);
        shared.Retag(*slot, Stage::kFiltering);
      }
      PixelTriplet* const channels = slot->channels->data();
      const int32_t index = slot->source.index;
      for (int32_t pass = 0; pass < passes; ++pass) {
        if (pass > 0) WriteChannels(converter, slot->source, pass, Stride(run), *slot->channels, BufferPixels(run));
        FrameRecord record{};
        record.frame_buffer = channels;
        record.work_buffer = work.data();
        record.width = run.source_width;
        record.height = run.source_height;
        record.line_stride = Stride(run);
        record.frame_number = index;
        // Until it returns, the plug-in may have written anything.
        slot->channels->holds = nullptr;
        if (host.FilterFrame(record) != 1)
          throw RenderError("the plug-in could not filter frame " + std::to_string(index) + " (out of memory)");
        if (record.width != run.width || record.height != run.height)
          throw RenderError("the plug-in returned frame " + std::to_string(index) + " at " +
                            std::to_string(record.width) + "x" + std::to_string(record.height));
        slot->channels->holds = &converter;
        slot->channels->holds_pass = pass;
        slot->channels->dirty_width = record.width;
        slot->channels->dirty_height = record.height;
        if (pass + 1 < passes) output.FromChannels(record, pass, slot->first_pass, slot->out.planes);
      }
      if (converts_out) {
        shared.Retag(*slot, Stage::kConvertingOut);
        ConvertOut(converter, output, run, sink, *slot);
        shared.Pass(*slot, Stage::kDone, &worker);
      } else {
        shared.Pass(*slot, Stage::kFiltered, &worker);
      }
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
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

// Converting a frame in and out takes about as long as filtering it.
size_t ConverterCount(size_t workers, size_t cores) {
  return cores > workers ? std::min(2 * workers, cores - workers) : 0;
}

void FilterFrames(Clip& clip, const std::vector<std::unique_ptr<StandinHost>>& hosts,
                  const OutputConverter& output, const FrameRun& run, FrameSink& sink, size_t converters) {
  Shared shared;
  const size_t workers = hosts.size();
  // A frame buffer for every worker, and with converters a few more for the
  // frames that wait between them. Beyond those, slots for frames read ahead
  // and for frames done out of order; all are filled by the threads that
  // first use them.
  shared.buffers.resize(workers + (converters > 0 ? 4 : 0));
  for (PixelBuffer& buffer : shared.buffers) shared.idle_buffers.push_back(&buffer);
  shared.slots.resize(shared.buffers.size() + workers + 2);
  shared.self_read = clip.ReadsAnyFrame();
  shared.workers = workers;
  shared.active = sink.Paces() ? 1 : workers;
  shared.next_read = run.first;
  shared.last = run.last;
  {
    Threads threads(shared);
    try {
      {
        SignalsBlocked blocked(AsynchronousSignals());
        if (!shared.self_read) threads.Start([&] { ReadFrames(clip, run, shared); });
        for (size_t i = 0; i < workers; ++i)
          threads.Start([&, i] { FilterOn(*hosts[i], i, clip, output, run, sink, converters == 0, shared); });
        for (size_t i = 0; i < converters; ++i) threads.Start([&] { ConvertFrames(clip, output, run, sink, shared); });
      }
      for (int32_t index = run.first; index <= run.last; ++index) {
        Slot* slot = shared.Claim(kWriter, [&] { return Shared::Move(shared.Find(index, Stage::kDone), Stage::kWriting); });
        if (slot == nullptr) break;
        sink.Take(slot->out);
        shared.Pass(*slot, Stage::kFree);
      }
    } catch (...) {
      shared.Fail(std::current_exception());
    }
  }
  if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace vandrel::render
