// vandrel-edit as the page uses it, over loopback with cpp-httplib's client:
// a 1920x1080 H.264 clip of 1000 frames with a keyframe every 250 frames,
// filtered to 1280x720 under a moving crop.
//
// - ColdSeek: the source frame (a JPEG) at a random frame at least 300
//   frames from the last one, so that neither the kept frames nor the
//   read-ahead hold it: a seek, decoding from its keyframe, and the JPEG.
// - ExactNearPlayhead: after a seek to a random frame and a pause of a
//   user's reaction (150 ms, not timed), the exact output (the plug-in's
//   frame as a PNG) of the frames 1 and 10 before and after it, in a random
//   order; and the same frames' source JPEGs.
//
// Each reports the median and the 95th percentile of its requests as
// counters (p50_ms, p95_ms), beside its peer (below). The clip is made once
// with the ffmpeg program in a memory-backed folder.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edit/media_seek.h"
#include "edit/server.h"
#include "edit/session.h"
#include "render/keys/keys.h"

namespace vandrel::edit {
namespace {

constexpr int32_t kFrames = 1000;
using Clock = std::chrono::steady_clock;

std::string Folder() {
  static const std::string folder = [] {
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vandrel-edit-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return folder;
}

std::string Clip() {
  static const std::string clip = [] {
    const std::string path = Folder() + "/clip.mp4";
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v " +
                                std::to_string(kFrames) +
                                " -pix_fmt yuv420p -c:v libx264 -preset veryfast -g 250 -keyint_min 250"
                                " -sc_threshold 0 '" + path + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    return path;
  }();
  return clip;
}

// One session and its server, for all the benchmarks.
struct Served {
  Served() : session(Options()), server(session, 0) {
    thread = std::thread([this] { server.Listen(); });
    const std::string address = server.Address();
    cookie = "vandrel-edit-" + std::to_string(server.port()) + "=" + address.substr(address.find("token=") + 6);
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client->set_keep_alive(true);
  }
  ~Served() {
    server.Stop();
    thread.join();
  }
  static SessionOptions Options() {
    SessionOptions options;
    options.clip = Clip();
    options.width = 1280;
    options.height = 720;
    options.keys = {render::ParseKey("0:0,0,0,0"), render::ParseKey("999:270.25,270.75,480.5,480.5")};
    return options;
  }
  // Milliseconds for one request, which must succeed.
  double Time(const std::string& path) {
    const auto start = Clock::now();
    auto result = client->Get(path.c_str(), {{"Cookie", cookie}});
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result || result->status != 200) {
      std::fprintf(stderr, "edit_bench: %s failed\n", path.c_str());
      std::abort();
    }
    return ms;
  }

  Session session;
  Server server;
  std::thread thread;
  std::string cookie;
  std::unique_ptr<httplib::Client> client;
};

Served& Shared() {
  static Served served;
  return served;
}

void Report(benchmark::State& state, std::vector<double> times, const char* prefix = "") {
  std::sort(times.begin(), times.end());
  const auto at = [&](double q) { return times[std::min(times.size() - 1, static_cast<size_t>(q * times.size()))]; };
  state.counters[std::string(prefix) + "p50_ms"] = at(0.5);
  state.counters[std::string(prefix) + "p95_ms"] = at(0.95);
}

void ColdSeek(benchmark::State& state) {
  Served& served = Shared();
  std::mt19937 random(1);
  std::uniform_int_distribution<int32_t> frames(0, kFrames - 1);
  int32_t last = 0;
  std::vector<double> times;
  for (auto _ : state) {
    int32_t frame;
    do frame = frames(random);
    while (std::abs(frame - last) < 300);
    last = frame;
    const double ms = served.Time("/api/source?frame=" + std::to_string(frame));
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  Report(state, times);
}
BENCHMARK(ColdSeek)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void ExactNearPlayhead(benchmark::State& state) {
  Served& served = Shared();
  std::mt19937 random(2);
  std::uniform_int_distribution<int32_t> frames(10, kFrames - 11);
  std::vector<double> outputs, sources;
  for (auto _ : state) {
    const int32_t frame = frames(random);
    served.Time("/api/source?frame=" + std::to_string(frame));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<int32_t> near = {frame - 1, frame + 1, frame - 10, frame + 10};
    std::shuffle(near.begin(), near.end(), random);
    double total = 0;
    for (int32_t at : near) {
      const double source = served.Time("/api/source?frame=" + std::to_string(at));
      const double output = served.Time("/api/output?frame=" + std::to_string(at));
      sources.push_back(source);
      outputs.push_back(output);
      total += output;
    }
    state.SetIterationTime(total / 1000 / near.size());
  }
  Report(state, outputs);
  Report(state, sources, "source_");
}
BENCHMARK(ExactNearPlayhead)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peers, in the same process: what the server cannot do faster than.
// SeekDecodeAlone decodes ColdSeek's frames from their keyframes, in the
// same order, with nothing kept, converted or sent; FilterAlone has the
// session filter ExactNearPlayhead's frames (their sources already kept),
// with no PNG and no request.
void SeekDecodeAlone(benchmark::State& state) {
  auto seeker = MediaSeeker::Open(Clip(), kFrames);
  if (!seeker) std::abort();
  std::mt19937 random(1);
  std::uniform_int_distribution<int32_t> frames(0, kFrames - 1);
  int32_t last = 0;
  std::vector<double> times;
  for (auto _ : state) {
    int32_t frame;
    do frame = frames(random);
    while (std::abs(frame - last) < 300);
    last = frame;
    render::SourceFrame source;
    const auto start = Clock::now();
    if (!seeker->Read(frame, source, [](int32_t) { return false; }, [](int32_t, std::shared_ptr<render::SourceFrame>) {}))
      std::abort();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.SetIterationTime(ms / 1000);
    times.push_back(ms);
  }
  Report(state, times);
}
BENCHMARK(SeekDecodeAlone)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void FilterAlone(benchmark::State& state) {
  Served& served = Shared();
  std::mt19937 random(2);
  std::uniform_int_distribution<int32_t> frames(10, kFrames - 11);
  std::vector<double> times;
  for (auto _ : state) {
    const int32_t frame = frames(random);
    std::vector<int32_t> near = {frame - 1, frame + 1, frame - 10, frame + 10};
    std::shuffle(near.begin(), near.end(), random);
    double total = 0;
    for (int32_t at : near) {
      served.Time("/api/source?frame=" + std::to_string(at));
      const auto start = Clock::now();
      served.session.OutputFrame(at);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      times.push_back(ms);
      total += ms;
    }
    state.SetIterationTime(total / 1000 / near.size());
  }
  Report(state, times);
}
BENCHMARK(FilterAlone)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vandrel::edit

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system(("rm -rf '" + vandrel::edit::Folder() + "'").c_str());
  return 0;
}
