#include "render/engine.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "render/errors.h"

namespace vandrel::render {

namespace {

using standin::FrameBuffers;
using standin::StandinHost;

// What the threads share, under one lock. Frames travel from the reader
// (`to_filter`, in index order) to the workers and from them to the writer
// (`filtered`, which puts them back in order); spent frames are kept for
// reuse, so that buffers are allocated only while the pipeline fills.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;  // any of the below moved
  std::deque<std::unique_ptr<SourceFrame>> to_filter;
  std::vector<std::unique_ptr<SourceFrame>> spare_sources;
  std::map<int32_t, std::unique_ptr<FilteredFrame>> filtered;
  std::vector<std::unique_ptr<FilteredFrame>> spare_outputs;
  int32_t next_read = 0;   // the first frame not yet handed to the workers
  int32_t next_write = 0;  // the first frame not yet written
  bool stop = false;
  std::exception_ptr error;  // the first failure

  void Fail(std::exception_ptr failure) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (!error) error = failure;
      stop = true;
    }
    changed.notify_all();
  }
};

template <class T>
std::unique_ptr<T> TakeSpare(std::vector<std::unique_ptr<T>>& spares) {
  if (spares.empty()) return std::make_unique<T>();
  std::unique_ptr<T> spare = std::move(spares.back());
  spares.pop_back();
  return spare;
}

void ReadFrames(Clip& clip, const FrameRun& run, size_t capacity, Shared& shared) {
  try {
    for (int32_t index = run.first; index <= run.last; ++index) {
      std::unique_ptr<SourceFrame> frame;
      {
        std::unique_lock<std::mutex> hold(shared.lock);
        shared.changed.wait(hold, [&] {
          return shared.stop || static_cast<size_t>(index - shared.next_write) < capacity;
        });
        if (shared.stop) return;
        frame = TakeSpare(shared.spare_sources);
      }
      frame->index = index;
      clip.Read(index, *frame);
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.to_filter.push_back(std::move(frame));
        shared.next_read = index + 1;
      }
      shared.changed.notify_all();
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

void FilterOne(StandinHost& host, const SourceConverter& converter, const OutputConverter& output,
               const FrameRun& run, const SourceFrame& source, FrameBuffers& buffers,
               std::vector<PixelTriplet>& scratch, FilteredFrame& out) {
  const int32_t index = source.index;
  for (int32_t pass = 0; pass < converter.passes(); ++pass) {
    converter.ToChannels(source, pass, buffers);
    FrameRecord record = host.MakeFrameRecord(buffers, run.source_width, run.source_height, index);
    if (host.FilterFrame(record) != 1)
      throw RenderError("the plug-in could not filter frame " + std::to_string(index) + " (out of memory)");
    if (record.width != run.width || record.height != run.height)
      throw RenderError("the plug-in returned frame " + std::to_string(index) + " at " +
                        std::to_string(record.width) + "x" + std::to_string(record.height));
    output.FromChannels(record, pass, scratch, out.bytes);
  }
  out.index = index;
  out.has_source = run.wants_source && run.wants_source(index);
  if (out.has_source) converter.ToPicture(source, out.source);
}

void FilterFramesOn(StandinHost& host, const Clip& clip, const OutputConverter& output, const FrameRun& run,
                    Shared& shared) {
  try {
    FrameBuffers buffers(std::max(run.source_width, run.width), std::max(run.source_height, run.height));
    std::vector<PixelTriplet> scratch;
    for (;;) {
      std::unique_ptr<SourceFrame> source;
      std::unique_ptr<FilteredFrame> out;
      {
        std::unique_lock<std::mutex> hold(shared.lock);
        shared.changed.wait(hold, [&] {
          return shared.stop || !shared.to_filter.empty() || shared.next_read > run.last;
        });
        if (shared.stop || shared.to_filter.empty()) return;
        source = std::move(shared.to_filter.front());
        shared.to_filter.pop_front();
        out = TakeSpare(shared.spare_outputs);
      }
      FilterOne(host, clip.converter(), output, run, *source, buffers, scratch, *out);
      {
        std::lock_guard<std::mutex> hold(shared.lock);
        const int32_t index = source->index;
        shared.spare_sources.push_back(std::move(source));
        shared.filtered.emplace(index, std::move(out));
      }
      shared.changed.notify_all();
    }
  } catch (...) {
    shared.Fail(std::current_exception());
  }
}

// Asynchronous signals go to the writing thread alone, whose handlers may
// then remove the partial output; the other threads block them from birth.
// Faults stay deliverable to the thread that causes them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t blocked;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
  }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Stops and joins the threads however the writer leaves.
class Threads {
 public:
  explicit Threads(Shared& shared) : shared_(shared) {}
  ~Threads() {
    {
      std::lock_guard<std::mutex> hold(shared_.lock);
      shared_.stop = true;
    }
    shared_.changed.notify_all();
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
  shared.next_read = run.first;
  shared.next_write = run.first;
  // Enough frames in flight to keep every worker busy while the writer waits
  // for the oldest one.
  const size_t capacity = 2 * hosts.size() + 2;
  {
    Threads threads(shared);
    try {
      {
        SignalsBlocked blocked;
        threads.Start([&] { ReadFrames(clip, run, capacity, shared); });
        for (const auto& host : hosts)
          threads.Start([&, worker = host.get()] { FilterFramesOn(*worker, clip, output, run, shared); });
      }
      for (int32_t index = run.first; index <= run.last; ++index) {
        std::unique_ptr<FilteredFrame> frame;
        {
          std::unique_lock<std::mutex> hold(shared.lock);
          shared.changed.wait(hold, [&] { return shared.stop || shared.filtered.count(index) != 0; });
          if (shared.stop) break;
          auto found = shared.filtered.find(index);
          frame = std::move(found->second);
          shared.filtered.erase(found);
        }
        sink(*frame);
        {
          std::lock_guard<std::mutex> hold(shared.lock);
          shared.spare_outputs.push_back(std::move(frame));
          shared.next_write = index + 1;
        }
        shared.changed.notify_all();
      }
    } catch (...) {
      shared.Fail(std::current_exception());
    }
  }
  if (shared.error) std::rethrow_exception(shared.error);
}

}  // namespace vandrel::render
