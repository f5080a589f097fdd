// vandrel-edit's server, driven over loopback with an HTTP client as the
// page drives it: the checks that keep the session to its user, edits that
// must leave the plug-in holding what vandrel-render stores for the same
// keys, output frames that must equal a render's, save and reopen, refused
// edits and malformed requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "edit/images.h"
#include "edit/media_seek.h"
#include "edit/server.h"
#include "edit/session.h"
#include "render/formats/image_io.h"
#include "render/input/open_clip.h"
#include "render/keys/keys.h"
#include "render/base/build_features.h"
#include "render/base/planar_frame.h"
#include "render/convert/colour.h"
#include "render_support.h"

namespace vandrel::edit {
namespace {

using nlohmann::json;
using testing::PlanesOf;
using testing::ReadFile;
using testing::RunRender;
using testing::ScratchFolder;

// A 4:2:0 clip of 96x64 whose every sample moves from frame to frame, so a
// wrong frame or a wrong crop shows in the output.
std::string MakeClip(const ScratchFolder& folder, int frames) {
  const std::string path = folder / "clip.y4m";
  testing::WriteFile(path, testing::MakeY4m("W96 H64 F25:1 Ip A1:1 C420jpeg", {96, 64, frames, 48, 32, 8},
                                            [](int plane, int x, int y, int f) {
                                              return static_cast<uint16_t>(plane == 0 ? (x * 7 + y * 3 + f * 5) % 220 + 16
                                                                                      : (x * 11 + f * 3 + plane * 40) % 200 + 20);
                                            }));
  return path;
}

// One server on its own port, serving a session in this process.
class Served {
 public:
  explicit Served(const SessionOptions& options) : session_(options), server_(session_, 0) {
    thread_ = std::thread([this] { server_.Listen(); });
    const std::string address = server_.Address();
    token_ = address.substr(address.find("token=") + 6);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
  }
  ~Served() {
    server_.Stop();
    thread_.join();
  }
  int port() const { return server_.port(); }
  std::string cookie() const { return "vandrel-edit-" + std::to_string(port()) + "=" + token_; }
  const std::string& token() const { return token_; }
  httplib::Client& client() { return *client_; }
  Session& session() { return session_; }

  httplib::Result Get(const std::string& path, httplib::Headers headers = {}) {
    headers.emplace("Cookie", cookie());
    return client_->Get(path.c_str(), headers);
  }
  httplib::Result Post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    headers.emplace("Cookie", cookie());
    return client_->Post(path.c_str(), headers, body, "application/json");
  }
  // A POST that must succeed; its answer.
  json Edit(const std::string& path, const json& body) {
    auto result = Post(path, body.dump());
    EXPECT_TRUE(result) << path;
    if (!result) return json();
    EXPECT_EQ(result->status, 200) << path << " " << body.dump() << ": " << result->body;
    return json::parse(result->body, nullptr, false);
  }
  std::string Block() { return Get("/api/block")->body; }

 private:
  Session session_;
  Server server_;
  std::thread thread_;
  std::string token_;
  std::unique_ptr<httplib::Client> client_;
};

SessionOptions ClipOptions(const std::string& clip, int32_t width = 48, int32_t height = 32) {
  SessionOptions options;
  options.clip = clip;
  options.width = width;
  options.height = height;
  return options;
}

// What vandrel-render stores for keys given as --key arguments.
std::string RenderedBlock(const ScratchFolder& folder, const std::string& clip, const std::vector<std::string>& keys) {
  // -y: each call writes over the last one's files.
  std::vector<std::string> args = {"--quiet", "-y", "--size", "48x32", "--save-block", folder / "render.block"};
  for (const std::string& key : keys) args.insert(args.end(), {"--key", key});
  args.insert(args.end(), {clip, folder / "render.y4m"});
  const testing::RunResult run = RunRender(args);
  EXPECT_EQ(run.status, 0) << run.err;
  return ReadFile(folder / "render.block");
}

// The count and the entries that are ever read: the sentinels and the keys.
// A delete leaves a stale copy of the sentinel beyond them.
std::string LivePart(const std::string& block) {
  int32_t count = 0;
  std::memcpy(&count, block.data(), 4);
  return block.substr(0, 4 + 20 * static_cast<size_t>(count + 2));
}

TEST(EditSafety, TokenHostAndOriginAreChecked) {
  ScratchFolder folder;
  Served served(ClipOptions(MakeClip(folder, 12)));
  const std::string port = std::to_string(served.port());
  struct Case {
    const char* what;
    std::string method, path, host, origin, cookie;
    int status;
  };
  const std::string good = served.cookie();
  const std::vector<Case> cases = {
      {"no token", "GET", "/api/state", "127.0.0.1:" + port, "", "", 403},
      {"a wrong token", "GET", "/api/state", "127.0.0.1:" + port, "", "vandrel-edit-" + port + "=00000000000000000000000000000000", 403},
      {"a token cut short", "GET", "/api/state", "127.0.0.1:" + port, "", good.substr(0, good.size() - 1), 403},
      {"the token", "GET", "/api/state", "127.0.0.1:" + port, "", good, 200},
      {"localhost", "GET", "/api/state", "localhost:" + port, "", good, 200},
      {"[::1]", "GET", "/api/state", "[::1]:" + port, "", good, 200},
      {"a rebound name", "GET", "/api/state", "attacker.example:" + port, "", good, 403},
      {"another port", "GET", "/api/state", "127.0.0.1:1", "", good, 403},
      {"no port", "GET", "/api/state", "127.0.0.1", "", good, 403},
      {"an edit from the page", "POST", "/api/select", "127.0.0.1:" + port, "http://127.0.0.1:" + port, good, 200},
      {"an edit from another site", "POST", "/api/select", "127.0.0.1:" + port, "http://attacker.example", good, 403},
      {"an edit from a sandboxed frame", "POST", "/api/select", "127.0.0.1:" + port, "null", good, 403},
      {"an edit from another port", "POST", "/api/select", "127.0.0.1:" + port, "http://127.0.0.1:1", good, 403},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = {{"Host", c.host}};
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    if (!c.cookie.empty()) headers.emplace("Cookie", c.cookie);
    auto result = c.method == "GET" ? served.client().Get(c.path.c_str(), headers)
                                    : served.client().Post(c.path.c_str(), headers, "{\"key\":1}", "application/json");
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Security-Policy").rfind("default-src 'self'", 0), 0u) << c.what;
    EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << c.what;
  }
}

TEST(EditSafety, TheAddressSetsAStrictCookieAndLeavesTheBar) {
  ScratchFolder folder;
  Served served(ClipOptions(MakeClip(folder, 12)));
  auto first = served.client().Get(("/?token=" + served.token()).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string cookie = first->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie, served.cookie() + "; Path=/; HttpOnly; SameSite=Strict");
  // The page itself, then, with the cookie alone; a preflight gets no CORS.
  auto page = served.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Type").find("text/html"), std::string::npos);
  auto preflight = served.client().Options("/api/select", {{"Cookie", served.cookie()}, {"Origin", "http://attacker.example"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 405);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

// Edits as the page makes them, and the --key arguments that must give the
// same block in vandrel-render. Scripts without a delete leave no stale
// entry, so all 244 bytes must agree; after a delete, what is ever read.
TEST(EditBlocks, EachEditStoresWhatTheSameKeysStoreInARender) {
  ScratchFolder folder;
  const std::string clip = MakeClip(folder, 40);
  struct Script {
    const char* what;
    std::vector<std::pair<std::string, json>> edits;
    std::vector<std::string> keys;
    bool whole;
  };
  const std::vector<Script> scripts = {
      {"margins of the seeded keys",
       {{"/api/margins", {{"key", 1}, {"margins", {1025, 250, 1200, 399}}}},
        {"/api/margins", {{"key", 2}, {"margins", {0, 1000, 3000, 1}}}}},
       {"0:10.25,2.50,12.00,3.99", "39:0,10,30,0.01"},
       true},
      {"a key added between, then moved and reframed",
       {{"/api/add", {{"frame", 20}}},
        {"/api/move", {{"key", 2}, {"frame", 17}}},
        {"/api/margins", {{"key", 2}, {"margins", {500, 500, 800, 800}}}}},
       {"0:0,0,0,0", "17:5,5,8,8", "39:0,0,0,0"},
       true},
      {"keys added in and out of order",
       {{"/api/margins", {{"key", 2}, {"margins", {1600, 0, 0, 2400}}}},
        {"/api/add", {{"frame", 30}}},
        {"/api/add", {{"frame", 10}}},
        {"/api/margins", {{"key", 2}, {"margins", {100, 200, 300, 400}}}}},
       // The new keys take the crop their frame showed: 30/39 of the way.
       {"0:0,0,0,0", "10:1,2,3,4", "30:12.30,0,0,18.46", "39:16,0,0,24"},
       true},
      {"a key deleted",
       {{"/api/add", {{"frame", 5}}},
        {"/api/add", {{"frame", 25}}},
        {"/api/margins", {{"key", 3}, {"margins", {300, 0, 0, 0}}}},
        {"/api/delete", {{"key", 2}}}},
       {"0:0,0,0,0", "25:3,0,0,0", "39:0,0,0,0"},
       false},
      {"undone and redone",
       {{"/api/add", {{"frame", 8}}},
        {"/api/margins", {{"key", 2}, {"margins", {700, 0, 0, 0}}}},
        {"/api/undo", json::object()},
        {"/api/undo", json::object()},
        {"/api/redo", json::object()},
        {"/api/margins", {{"key", 2}, {"margins", {0, 0, 900, 0}}}}},
       {"0:0,0,0,0", "8:0,0,9,0", "39:0,0,0,0"},
       true},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    Served served(ClipOptions(clip));
    for (const auto& [path, body] : script.edits) served.Edit(path, body);
    const std::string edited = served.Block();
    const std::string rendered = RenderedBlock(folder, clip, script.keys);
    ASSERT_EQ(edited.size(), 244u);
    if (script.whole)
      EXPECT_EQ(edited, rendered);
    else
      EXPECT_EQ(LivePart(edited), LivePart(rendered));
  }
}

TEST(EditFrames, TheOutputFrameIsTheRendersFrame) {
  ScratchFolder folder;
  const std::string clip = MakeClip(folder, 30);
  std::vector<std::string> clips = {clip};
  if (render::kWithFfmpeg) {
    // A file read in order: going back opens it again.
    const std::string mp4 = folder / "clip.mp4";
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + clip + "' -c:v libx264 -g 10 -bf 2 '" + mp4 + "'").c_str()), 0);
    clips.push_back(mp4);
  }
  const std::vector<std::string> keys = {"0:0,0,0,0", "12:10.25,3.5,20.75,6", "29:30,2,1,50"};
  for (const std::string& path : clips) {
    SCOPED_TRACE(path);
    SessionOptions options = ClipOptions(path);
    for (const std::string& key : keys) options.keys.push_back(render::ParseKey(key));
    Served served(options);
    std::vector<std::string> args = {"--quiet", "-y", "--size", "48x32"};  // each clip over the last one's output
    for (const std::string& key : keys) args.insert(args.end(), {"--key", key});
    args.insert(args.end(), {path, folder / "out.y4m"});
    ASSERT_EQ(RunRender(args).status, 0);
    const std::string frames = testing::FramesOf(ReadFile(folder / "out.y4m"));
    const size_t frame_bytes = 6 + 48 * 32 * 3 / 2;
    ASSERT_EQ(frames.size(), 1 + 30 * frame_bytes);
    // Forward, back, far and near, as a user scrubs.
    for (int frame : {5, 6, 29, 0, 12, 11, 20}) {
      auto result = served.Get("/api/output.y4m?frame=" + std::to_string(frame));
      ASSERT_TRUE(result);
      ASSERT_EQ(result->status, 200) << result->body;
      EXPECT_TRUE(result->body == frames.substr(1 + frame * frame_bytes, frame_bytes)) << "frame " << frame;
    }
    auto png = served.Get("/api/output?frame=3");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
    auto jpeg = served.Get("/api/source?frame=3");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(jpeg->body.substr(0, 3), "\xff\xd8\xff");
  }
}

// The source view's shrink, against the plain way: every block summed pixel
// by pixel and converted by the per-pixel formula, rounded by std::lround.
// Channels at random over the whole range (some beyond what a sample can
// be, so that the clamp shows), sizes that leave cut blocks at the far
// edges. Grey at half steps of luma (8 bits, full range, no shrink) lands R'
// and B' exactly between two levels, where the rounding shows.
TEST(EditImages, TheShrunkSourceViewIsThePlainBlockAverage) {
  struct Case {
    int32_t width, height, depth;
    bool full_range;
    int32_t factor;
    bool halves;
    int32_t matrix = 2;  // H.273; unspecified is taken as BT.709
    double kr = 0.2126, kb = 0.0722;
  };
  const Case cases[] = {{97, 61, 8, false, 2, false},
                        {96, 64, 8, true, 2, false},
                        {37, 23, 10, false, 3, false},
                        {40, 9, 12, true, 1, false},
                        {7, 5, 8, false, 4, false},
                        {5, 3, 10, true, 8, false},
                        {16, 16, 8, true, 1, true},
                        {33, 17, 8, false, 2, false, 6, 0.299, 0.114},      // BT.601
                        {30, 20, 10, false, 1, false, 9, 0.2627, 0.0593}};  // BT.2020
  std::mt19937 random(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " depth " << c.depth << " factor " << c.factor);
    render::ClipFormat format;
    format.layout.width = c.width;
    format.layout.height = c.height;
    format.layout.bit_depth = c.depth;
    format.colour.range = c.full_range ? render::Range::kFull : render::Range::kStudio;
    format.colour.matrix = c.matrix;
    const int32_t stride = c.width + 3;
    std::uniform_int_distribution<int> value(-9000, 9000);
    std::vector<PixelTriplet> channels(static_cast<size_t>(stride) * c.height);
    for (PixelTriplet& pixel : channels)
      for (int16_t& channel : pixel.channel) channel = static_cast<int16_t>(value(random));
    if (c.halves)  // luma offsets of k - 1/2 steps (64 to the step at 8 bits), chroma 0
      for (PixelTriplet& pixel : channels) pixel = {{static_cast<int16_t>(pixel.channel[0] / 64 * 64 - 32), 0, 0}};
    int32_t width = 0, height = 0;
    const std::vector<uint8_t> fast = ChannelsToRgb(format, channels.data(), stride, c.factor, width, height);

    const double unit = std::ldexp(1.0, c.depth - 8);
    const double mid = 128 * unit, top = std::ldexp(1.0, c.depth) - 1;
    const double black = c.full_range ? 0 : 16 * unit, luma = c.full_range ? top : 219 * unit,
                 chroma = c.full_range ? top : 224 * unit;
    const double kr = c.kr, kb = c.kb;
    const int32_t plain_width = (c.width + c.factor - 1) / c.factor, plain_height = (c.height + c.factor - 1) / c.factor;
    ASSERT_EQ(width, plain_width);
    ASSERT_EQ(height, plain_height);
    std::vector<uint8_t> plain;
    for (int32_t y = 0; y < plain_height; ++y)
      for (int32_t x = 0; x < plain_width; ++x) {
        double sums[3] = {};
        int count = 0;
        for (int32_t sy = y * c.factor; sy < std::min(c.height, (y + 1) * c.factor); ++sy)
          for (int32_t sx = x * c.factor; sx < std::min(c.width, (x + 1) * c.factor); ++sx, ++count)
            for (int k = 0; k < 3; ++k) sums[k] += channels[static_cast<size_t>(sy) * stride + sx].channel[k];
        const double to_steps = std::ldexp(1.0, c.depth - 14) / count;
        const double yn = (sums[0] * to_steps + mid - black) / luma;
        const double r = yn + 2.0 * (1.0 - kr) * (sums[2] * to_steps / chroma);
        const double b = yn + 2.0 * (1.0 - kb) * (sums[1] * to_steps / chroma);
        const double g = (yn - kr * r - kb * b) / (1.0 - kr - kb);
        for (double v : {r, g, b}) plain.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)));
      }
    EXPECT_TRUE(fast == plain);
  }
}

#ifdef VANDREL_FFMPEG
// The exact output's R'G'B' (libswscale) is the contact sheet's formula for
// the clip's own matrix and range, to within libswscale's fixed-point
// rounding, and far from it under another matrix: saturated colours, where
// BT.601, BT.709 and BT.2020 part by several levels.
TEST(EditImages, TheOutputFramesColoursFollowTheClipsMatrix) {
  struct Case {
    int32_t matrix, depth;
    bool full_range;
  };
  const Case cases[] = {{2, 8, false}, {1, 8, true}, {6, 8, false}, {5, 10, false}, {9, 10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "matrix " << c.matrix << " depth " << c.depth);
    render::ClipFormat format;
    format.layout.width = 24;
    format.layout.height = 4;
    format.layout.bit_depth = c.depth;
    format.layout.subsampling = render::Subsampling::k444;
    format.colour.range = c.full_range ? render::Range::kFull : render::Range::kStudio;
    format.colour.matrix = c.matrix;
    std::vector<uint8_t> bytes(render::PackedFrameBytes(format.layout));
    const render::PlanarFrame frame = render::PackedPlanes(format.layout, bytes.data());
    const int32_t unit = 1 << (c.depth - 8);
    // Luma and chroma across their ranges, in steps of 8-bit levels.
    auto sample = [&](int32_t plane, int32_t x) {
      return (plane == 0 ? 40 + 7 * x : plane == 1 ? 20 + 9 * x : 236 - 8 * x) * unit;
    };
    for (int32_t p = 0; p < 3; ++p)
      for (int32_t y = 0; y < format.layout.height; ++y)
        for (int32_t x = 0; x < format.layout.width; ++x) {
          uint8_t* at = frame.planes[p] + y * frame.strides[p] + x * render::BytesPerSample(c.depth);
          const int32_t v = sample(p, x);
          at[0] = static_cast<uint8_t>(v);
          if (c.depth > 8) at[1] = static_cast<uint8_t>(v >> 8);
        }
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(FrameToRgb(format, frame, rgb));
    int worst = 0, worst_other = 0;
    render::YuvScale scale{c.depth, c.full_range, c.matrix};
    render::YuvScale other = scale;
    other.matrix = c.matrix == 6 || c.matrix == 5 ? 1 : 6;
    const double mid = 128.0 * unit;
    for (int32_t x = 0; x < format.layout.width; ++x) {
      uint8_t want[3], elsewhere[3];
      render::OffsetsToRgb8(scale, sample(0, x) - mid, sample(1, x) - mid, sample(2, x) - mid, want);
      render::OffsetsToRgb8(other, sample(0, x) - mid, sample(1, x) - mid, sample(2, x) - mid, elsewhere);
      for (int k = 0; k < 3; ++k) {
        const int got = rgb[static_cast<size_t>(x) * 3 + k];
        worst = std::max(worst, std::abs(got - want[k]));
        worst_other = std::max(worst_other, std::abs(got - elsewhere[k]));
      }
    }
    EXPECT_LE(worst, 2);
    EXPECT_GE(worst_other, 6);
  }
}

// Seeking decodes only what the frame sought and the frames kept need: on
// the way, a frame that no other frame refers to and that is not wanted is
// not decoded. Every frame the seeker gives, sought or kept, must be the
// frame a render reads there. The clip has B-frames that are referred to
// (a pyramid) and others that are not, a keyframe every 20 frames; the
// seeks go forward, back, on within a run of frames, to a keyframe and to
// the first and last frames, with nothing, everything, the frames just
// before, or every other frame wanted.
TEST(EditSeeking, FramesSoughtAndKeptAreTheRendersWhateverIsSkipped) {
  ScratchFolder folder;
  const std::string mp4 = folder / "clip.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + MakeClip(folder, 60) +
                         "' -c:v libx264 -g 20 -keyint_min 20 -sc_threshold 0"
                         " -x264-params bframes=3:b-adapt=0:b-pyramid=normal:ref=2 '" + mp4 + "'")
                            .c_str()),
            0);
  auto clip = render::OpenClip(mp4, render::ClipLength{}, false);
  const render::FrameLayout layout = clip->format().layout;
  std::vector<std::string> rendered;
  for (int32_t index = 0; index < clip->format().frame_count; ++index) {
    render::SourceFrame frame;
    clip->Read(index, frame);
    rendered.push_back(PlanesOf(frame, layout));
  }
  ASSERT_EQ(rendered.size(), 60u);

  enum Wanted { kNone, kAll, kJustBefore, kEven };
  const struct {
    int32_t index;
    Wanted wanted;
  } seeks[] = {{45, kNone}, {12, kAll},   {13, kNone}, {59, kEven}, {20, kJustBefore}, {5, kAll},
               {39, kEven}, {0, kNone},   {38, kNone}, {37, kJustBefore}, {58, kNone}, {59, kJustBefore}};
  auto seeker = MediaSeeker::Open(mp4, 60);
  ASSERT_TRUE(seeker);
  for (const auto& seek : seeks) {
    SCOPED_TRACE(::testing::Message() << "frame " << seek.index << ", wanted " << seek.wanted);
    const auto wanted = [&](int32_t got) {
      switch (seek.wanted) {
        case kNone: return false;
        case kAll: return true;
        case kJustBefore: return got >= seek.index - 3;
        case kEven: return got % 2 == 0;
      }
      return false;
    };
    std::vector<int32_t> kept;
    render::SourceFrame frame;
    ASSERT_TRUE(seeker->Read(seek.index, frame, wanted,
                             [&](int32_t got, std::shared_ptr<render::SourceFrame> early) {
                               EXPECT_TRUE(wanted(got));
                               EXPECT_EQ(early->index, got);
                               EXPECT_TRUE(PlanesOf(*early, layout) == rendered[static_cast<size_t>(got)])
                                   << "kept frame " << got;
                               kept.push_back(got);
                             }));
    EXPECT_TRUE(PlanesOf(frame, layout) == rendered[static_cast<size_t>(seek.index)]);
    // Each seek with everything wanted starts from a keyframe before the
    // frame, so frames are kept on the way.
    if (seek.wanted == kAll) {
      EXPECT_FALSE(kept.empty());
    }
  }
}
#endif

TEST(EditSave, SavedBlockReopensTheSession) {
  ScratchFolder folder;
  const std::string clip = MakeClip(folder, 40);
  std::string saved_state;
  {
    Served served(ClipOptions(clip));
    served.Edit("/api/add", {{"frame", 15}});
    served.Edit("/api/margins", {{"key", 2}, {"margins", {310, 420, 530, 640}}});
    served.Edit("/api/move", {{"key", 3}, {"frame", 33}});
    const json answer = served.Edit("/api/save", {{"path", folder / "keys.block"}});
    EXPECT_EQ(answer["saved"], folder / "keys.block");
    EXPECT_EQ(ReadFile(folder / "keys.block"), served.Block());
    saved_state = json::parse(served.Get("/api/state")->body)["keys"].dump();
  }
  SessionOptions options = ClipOptions(clip);
  options.block_file = folder / "keys.block";
  Served reopened(options);
  EXPECT_EQ(reopened.Block(), ReadFile(folder / "keys.block"));
  EXPECT_EQ(json::parse(reopened.Get("/api/state")->body)["keys"].dump(), saved_state);
  // A folder that does not exist is refused, as vandrel-render refuses it.
  auto refused = reopened.Post("/api/save", json{{"path", folder / "no/such/folder/keys.block"}}.dump());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_NE(refused->body.find("no/such/folder"), std::string::npos) << refused->body;
}

TEST(EditRefusals, WhatThePluginRefusesIsSaidInWords) {
  ScratchFolder folder;
  Served served(ClipOptions(MakeClip(folder, 40)));
  auto below_two = served.Post("/api/delete", R"({"key":1})");
  ASSERT_TRUE(below_two);
  EXPECT_EQ(below_two->status, 409);
  EXPECT_NE(below_two->body.find("at least 2 keys"), std::string::npos) << below_two->body;

  for (int frame = 1; frame <= 8; ++frame) served.Edit("/api/add", {{"frame", frame * 4}});
  const std::string ten = served.Block();
  auto eleventh = served.Post("/api/add", R"({"frame":35})");
  ASSERT_TRUE(eleventh);
  EXPECT_EQ(eleventh->status, 409);
  EXPECT_NE(eleventh->body.find("at most 10 keys"), std::string::npos) << eleventh->body;
  EXPECT_EQ(served.Block(), ten);

  auto taken = served.Post("/api/add", R"({"frame":8})");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->status, 409);
  EXPECT_NE(taken->body.find("key 3 is at frame 8 already"), std::string::npos) << taken->body;

  // The plug-in keeps a key between its neighbours (4 and 12): it stores
  // 11 and the page is told.
  const json moved = served.Edit("/api/move", {{"key", 3}, {"frame", 30}});
  EXPECT_EQ(moved["keys"][2]["frame"], 11);
  ASSERT_EQ(moved["notes"].size(), 1u);
  EXPECT_NE(moved["notes"][0].get<std::string>().find("stays between its neighbours (frames 4 and 12)"),
            std::string::npos);

  // A pair of margins larger than the axis allows: the edited side gives way.
  const json clamped = served.Edit("/api/margins", {{"key", 1}, {"margins", {5000, 5000, 0, 0}}});
  EXPECT_FALSE(clamped["notes"].empty());
}

TEST(EditRequests, MalformedRequestsGet400WithOneLine) {
  ScratchFolder folder;
  Served served(ClipOptions(MakeClip(folder, 12)));
  const std::string block = served.Block();
  struct Case {
    const char* what;
    std::string method, path, body;
    int status;
  };
  const std::vector<Case> cases = {
      {"not JSON", "POST", "/api/select", "{key:1", 400},
      {"not an object", "POST", "/api/select", "[1]", 400},
      {"a missing field", "POST", "/api/move", R"({"key":1})", 400},
      {"a field of the wrong type", "POST", "/api/move", R"({"key":"1","frame":3})", 400},
      {"a number too large", "POST", "/api/move", R"({"key":1,"frame":1e30})", 400},
      {"a key that is not there", "POST", "/api/select", R"({"key":7})", 400},
      {"a negative margin", "POST", "/api/margins", R"({"key":1,"margins":[-1,0,0,0]})", 400},
      {"three margins", "POST", "/api/margins", R"({"key":1,"margins":[1,0,0]})", 400},
      {"a frame past the clip", "POST", "/api/add", R"({"frame":12})", 400},
      {"a keep-aspect mode past 4", "POST", "/api/kar", R"({"mode":5})", 400},
      {"an output too small", "POST", "/api/size", R"({"width":8,"height":8})", 400},
      {"a save without a name", "POST", "/api/save", R"({"path":""})", 400},
      {"a body too large", "POST", "/api/select", std::string(Api::kMaxBody + 1, ' '), 413},
      {"a frame that is no number", "GET", "/api/source?frame=x", "", 400},
      {"a frame past the clip", "GET", "/api/output?frame=12", "", 400},
      {"no frame", "GET", "/api/output", "", 400},
      {"nothing there", "GET", "/api/nothing", "", 404},
      {"a method not answered", "PUT", "/api/select", "{}", 405},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = {{"Cookie", served.cookie()}};
    auto result = c.method == "GET"    ? served.client().Get(c.path.c_str(), headers)
                  : c.method == "POST" ? served.client().Post(c.path.c_str(), headers, c.body, "application/json")
                                       : served.client().Put(c.path.c_str(), headers, c.body, "application/json");
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(result->status, c.status) << c.what << ": " << result->body;
    EXPECT_EQ(result->body.find('\n'), std::string::npos) << c.what;
    const json reason = json::parse(result->body, nullptr, false);
    EXPECT_TRUE(reason.is_object() && reason.contains("error")) << c.what << ": " << result->body;
  }
  EXPECT_EQ(served.Block(), block);
}

TEST(EditRender, ARenderFromThePageIsVandrelRendersAndCanBeCancelled) {
  ScratchFolder folder;
  const std::string clip = MakeClip(folder, 30);
  SessionOptions options = ClipOptions(clip);
  options.keys = {render::ParseKey("0:1,2,3,4"), render::ParseKey("29:10,0,20,5.5")};
  Served served(options);
  const json started = served.Edit("/api/render", {{"path", folder / "page.y4m"}});
  EXPECT_EQ(started["command"], "vandrel-render --size 48x32 --key 0:1.00,2.00,3.00,4.00 --key 29:10.00,0.00,20.00,5.50 " +
                                    clip + " " + (folder / "page.y4m"));
  json status;
  for (int i = 0; i < 200; ++i) {
    status = json::parse(served.Get("/api/render")->body);
    if (status["phase"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status["phase"], "done") << status.dump();
  EXPECT_EQ(status["done"], 30);
  ASSERT_EQ(RunRender({"--quiet", "--size", "48x32", "--key", "0:1,2,3,4", "--key", "29:10,0,20,5.5", clip,
                       folder / "cli.y4m"})
                .status,
            0);
  EXPECT_TRUE(ReadFile(folder / "page.y4m") == ReadFile(folder / "cli.y4m"));

  // A long still clip, cancelled once it runs: nothing is left behind.
  render::RgbImage image;
  image.width = 64;
  image.height = 48;
  image.samples.assign(64 * 48 * 3, 128);
  std::vector<uint8_t> rgb(image.samples.begin(), image.samples.end());
  render::WritePng(folder / "still.png", 64, 48, rgb);
  SessionOptions still = ClipOptions(folder / "still.png");
  still.length.still_frames = 1000000;
  Served long_run(still);
  long_run.Edit("/api/render", {{"path", folder / "long.y4m"}});
  for (int i = 0; i < 500 && json::parse(long_run.Get("/api/render")->body)["done"] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  long_run.Edit("/api/render/cancel", json::object());
  for (int i = 0; i < 500; ++i) {
    status = json::parse(long_run.Get("/api/render")->body);
    if (status["phase"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(status["phase"], "cancelled");
  EXPECT_EQ(testing::ListFolder(folder.path()).count("long.y4m"), 0u);
}

}  // namespace
}  // namespace vandrel::edit
