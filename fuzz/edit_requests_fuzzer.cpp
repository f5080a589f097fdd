// Hands vandrel-edit's request handlers what a page, or anyone who reaches
// the port, might send: each input is a run of requests against one
// session over a small clip, every request's method, path, query, headers
// and body taken from the input.
//
// Each answer must be one of the statuses the handlers give, with a body of
// one line, JSON for the API; no request may crash the server or leave the
// session with a block the plug-in could not use. Saves write only into a
// scratch folder: the path a request names is replaced.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "edit/api.h"
#include "edit/session.h"
#include "keyframes/crop_at_frame.h"

namespace {

using namespace vandrel;
using namespace vandrel::edit;

constexpr int kPort = 8123;
const std::string kToken = "00112233445566778899aabbccddeeff";

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "edit requests fuzzer: %s\n", what);
    std::abort();
  }
}

// Held for the whole process and never destroyed: the stand-in host's own
// statics may go first at exit.
std::string scratch;
Session* session = nullptr;
Api* api = nullptr;

// A 24x16 4:2:0 clip of 12 frames, filtered to 16x12: cheap to decode and
// filter many times a second.
void MakeSession() {
  char pattern[] = "/tmp/vandrel-edit-fuzz-XXXXXX";
  scratch = mkdtemp(pattern);
  std::atexit([] { std::system(("rm -rf '" + scratch + "'").c_str()); });
  std::string clip = "YUV4MPEG2 W24 H16 F25:1 Ip A1:1 C420jpeg\n";
  for (int f = 0; f < 12; ++f) {
    clip += "FRAME\n";
    for (int i = 0; i < 24 * 16 + 2 * 12 * 8; ++i) clip += static_cast<char>((i * 7 + f * 13) % 256);
  }
  FILE* file = std::fopen((scratch + "/clip.y4m").c_str(), "wb");
  Check(file != nullptr, "cannot write the clip");
  std::fwrite(clip.data(), 1, clip.size(), file);
  std::fclose(file);
  SessionOptions options;
  options.clip = scratch + "/clip.y4m";
  options.width = 16;
  options.height = 12;
  session = new Session(options);
  api = new Api(*session, kPort, kToken);
}

// Bytes taken from the input in turn; zeros once it runs out.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t Byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  // A string of up to `most` bytes, its length first.
  std::string Text(size_t most) {
    const size_t length = std::min<size_t>(Byte() % (most + 1), size);
    std::string text(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return text;
  }
};

const char* const kPaths[] = {
    "/",           "/index.html",  "/app.js",    "/api.js",     "/style.css",  "/api/state",
    "/api/crops",  "/api/source",  "/api/output", "/api/output.y4m", "/api/block", "/api/render",
    "/api/select", "/api/margins", "/api/move",  "/api/add",    "/api/delete", "/api/kar",
    "/api/size",   "/api/undo",    "/api/redo",  "/api/save",   "/api/render/cancel",
};

Request MakeRequest(Reader& in) {
  Request request;
  const uint8_t shape = in.Byte();
  static const char* const kMethods[] = {"GET", "POST", "POST", "PUT", "HEAD", "OPTIONS"};
  request.method = kMethods[shape % 6];
  const uint8_t path = in.Byte();
  request.path = path < 230 ? kPaths[path % (sizeof(kPaths) / sizeof(kPaths[0]))] : "/" + in.Text(16);
  request.host = (shape & 0x40) ? in.Text(24) : "127.0.0.1:" + std::to_string(kPort);
  request.origin = (shape & 0x80) ? in.Text(24) : "";
  request.cookie = (shape & 0x20) ? in.Text(48) : "vandrel-edit-" + std::to_string(kPort) + "=" + kToken;
  const int queries = in.Byte() % 3;
  for (int i = 0; i < queries; ++i) {
    static const char* const kNames[] = {"frame", "step", "token", "x"};
    const uint8_t which = in.Byte();
    const std::string value = (which & 0x80) ? std::to_string(in.Byte() % 14) : in.Text(12);
    request.query.emplace(kNames[which % 4], value);
  }
  request.body = in.Text(200);
  // Saves go to the scratch folder only. A render is not started: it loads
  // copies of the instrumented plug-in and unloads them when done, and
  // libFuzzer would then read coverage counters that are gone.
  if (request.path == "/api/save")
    request.body = nlohmann::json{{"path", scratch + "/keys.block"}}.dump();
  if (request.path == "/api/render") request.method = "GET";
  return request;
}

void CheckAnswer(const Request& request, const Response& response) {
  static const int kStatuses[] = {200, 303, 400, 403, 404, 405, 409, 413, 422};
  bool known = false;
  for (int status : kStatuses) known = known || status == response.status;
  Check(known, "an unexpected status");
  if (request.path.rfind("/api/", 0) == 0 || response.status != 200) {
    const bool bytes = response.content_type != "application/json";
    if (!bytes || response.status != 200) {
      Check(response.body.find('\n') == std::string::npos, "an answer of more than one line");
      if (response.status != 303)
        Check(!nlohmann::json::parse(response.body, nullptr, false).is_discarded(), "an answer that is no JSON");
    }
  }
}

void CheckSession() {
  const Block bytes = session->StoredBlock();
  KeyframeBlock block;
  std::memcpy(&block, bytes.data(), sizeof(block));
  Check(BlockIsUsable(block), "the session's block became unusable");
  const SessionState state = session->State();
  Check(state.selected >= 1 && state.selected <= block.count, "the selection left the keys");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!session) MakeSession();
  Reader in{data, size};
  for (int i = 0; i < 8 && in.size > 0; ++i) {
    const Request request = MakeRequest(in);
    CheckAnswer(request, api->Handle(request));
    CheckSession();
  }
  return 0;
}
