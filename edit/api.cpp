/*
 * Turns parsed HTTP requests into answers for the editing page, over one Session that it reads and
 * edits. Handle is the only entry that checks anything: it admits a request only when the Host
 * header names the loopback address with this port, the token comes in the query or in the
 * port-named cookie, and a POST with an Origin header names that same address. It then passes the
 * request to Route for reads and to Post for edits, and turns each thrown error into a JSON error
 * with its own status. Each edit answers with the new session state plus the Session's notes.
 */
#include "edit/api.h"

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "edit/page_assets.h"
#include "render/base/errors.h"
#include "render/base/build_features.h"

namespace vandrel::edit {

using nlohmann::json;

namespace {

Response Error(int status, const std::string& reason) {
  Response response;
  response.status = status;
  // The replace handler puts U+FFFD in place of invalid UTF-8, such as in a reason that quotes a
  // file name, where dump would otherwise throw.
  response.body = json{{"error", reason}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return response;
}

Response Json(const json& value) {
  Response response;
  response.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  return response;
}

Response Bytes(std::string type, const uint8_t* data, size_t size) {
  Response response;
  response.content_type = std::move(type);
  response.body.assign(reinterpret_cast<const char*>(data), size);
  return response;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Compares all of both, whatever differs first, so that the time taken
// tells nothing of the token.
bool SameSecret(const std::string& given, const std::string& secret) {
  // A length mismatch starts the difference at 1, so a given text that is a prefix of the secret
  // still fails. The loop runs over the secret's length only, padding a shorter given text with 0,
  // so its time does not depend on how long the given text is.
  unsigned difference = given.size() != secret.size();
  for (size_t i = 0; i < secret.size(); ++i) difference |= static_cast<unsigned>(i < given.size() ? given[i] : 0) ^ secret[i];
  return difference == 0;
}

// A whole number from 0 to 999999999, or -1.
int32_t Number(const std::string& text) {
  // Nine digits at most keep stoi within int32_t (999999999 < 2147483647). A sign or space is
  // refused, so "-1" and " 5" both give -1.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(text);
}

int32_t QueryNumber(const Request& request, const std::string& name) {
  const auto found = request.query.find(name);
  if (found == request.query.end()) throw BadRequest("the query needs " + name + "=N");
  const int32_t value = Number(found->second);
  if (value < 0) throw BadRequest(name + " must be a whole number from 0");
  return value;
}

int32_t Field(const json& body, const char* name) {
  const auto found = body.find(name);
  // Only integer JSON numbers pass: 3.0 and "3" are refused.
  if (found == body.end() || !found->is_number_integer()) throw BadRequest(std::string("expected a whole number '") + name + "'");
  const int64_t value = found->get<int64_t>();
  if (value < INT32_MIN || value > INT32_MAX) throw BadRequest(std::string("'") + name + "' is out of range");
  return static_cast<int32_t>(value);
}

std::string TextField(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string() || found->get<std::string>().empty())
    throw BadRequest(std::string("expected a file name '") + name + "'");
  const std::string text = found->get<std::string>();
  if (text.find('\0') != std::string::npos) throw BadRequest(std::string("'") + name + "' holds a NUL character");
  return text;
}

json CropJson(const CropMargins& crop) { return json::array({crop.top, crop.bottom, crop.left, crop.right}); }

std::string Stem(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot counts only after the last slash: "/v/clip.mp4" gives "/v/clip", but "/v.d/clip" stays
  // whole.
  return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& CommonHeaders() {
  static const std::vector<std::pair<std::string, std::string>> kHeaders = {
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  };
  return kHeaders;
}

std::string MakeToken() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so it is called until all 16 are filled.
  while (got < sizeof(bytes)) {
    const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
    if (n < 0) throw render::RenderError("the system gave no random bytes for the token");
    got += static_cast<size_t>(n);
  }
  char text[33];
  // Each call writes two hex digits and a NUL, which the next call overwrites. The last NUL lands
  // at text[32], giving a 32-character token.
  for (size_t i = 0; i < sizeof(bytes); ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return text;
}

Api::Api(Session& session, int port, std::string token)
    : session_(session), port_(port), token_(std::move(token)), cookie_name_("vandrel-edit-" + std::to_string(port)) {}

bool Api::HostAllowed(const std::string& host) const {
  const std::string port = ":" + std::to_string(port_);
  const std::string name = Lower(host);
  return name == "127.0.0.1" + port || name == "localhost" + port || name == "[::1]" + port;
}

bool Api::OriginAllowed(const std::string& origin) const {
  const std::string prefix = "http://";
  return Lower(origin).rfind(prefix, 0) == 0 && HostAllowed(origin.substr(prefix.size()));
}

bool Api::TokenGiven(const Request& request) const {
  const auto query = request.query.find("token");
  if (query != request.query.end() && SameSecret(query->second, token_)) return true;
  // "name=value; name=value"
  const std::string wanted = cookie_name_ + "=";
  size_t at = 0;
  while (at < request.cookie.size()) {
    while (at < request.cookie.size() && (request.cookie[at] == ' ' || request.cookie[at] == ';')) ++at;
    // With no further ';', find gives npos, and min turns it into the end of the text.
    const size_t end = std::min(request.cookie.find(';', at), request.cookie.size());
    const std::string pair = request.cookie.substr(at, end - at);
    if (pair.rfind(wanted, 0) == 0 && SameSecret(pair.substr(wanted.size()), token_)) return true;
    at = end;
  }
  return false;
}

Response Api::Handle(const Request& request) {
  Response response;
  // The checks run in order, so a wrong Host is refused before the token is compared. An Origin
  // check applies only to a POST that carries the header.
  try {
    // Another name for this machine may be a rebinding attacker's.
    if (!HostAllowed(request.host))
      response = Error(403, "the Host header must be 127.0.0.1, localhost or [::1] with port " + std::to_string(port_));
    else if (!TokenGiven(request))
      response = Error(403, "no valid token: open the address that vandrel-edit printed");
    else if (request.method == "POST" && !request.origin.empty() && !OriginAllowed(request.origin))
      response = Error(403, "requests that change the session must come from its own page");
    else if (request.body.size() > kMaxBody)
      response = Error(413, "the body is larger than " + std::to_string(kMaxBody) + " bytes");
    else
      response = Route(request);
  } catch (const BadRequest& error) {
    // Each catch maps one error kind to a status. The first matching catch wins, so std::exception
    // must stay last or it would take the more specific errors as 500.
    response = Error(400, error.what());
  } catch (const Refused& error) {
    response = Error(409, error.what());
  } catch (const render::UsageError& error) {
    response = Error(400, error.what());
  } catch (const render::RenderError& error) {
    response = Error(422, error.what());
  } catch (const std::bad_alloc&) {
    response = Error(503, "out of memory");
  } catch (const std::exception& error) {
    response = Error(500, error.what());
  }
  return response;
}

Response Api::Route(const Request& request) {
  const std::string& path = request.path;
  // A POST goes to Post before the method check, so only other methods can get a 405.
  if (request.method == "POST") return Post(request);
  if (request.method != "GET" && request.method != "HEAD") return Error(405, request.method + " is not answered here");

  if (path == "/" || path == "/index.html") {
    // The token leaves the address bar: a cookie that no script reads and
    // no other site's request carries stands for it from here on.
    if (request.query.count("token") != 0) {
      Response response;
      response.status = 303;
      response.content_type = "text/plain";
      response.body = "see /";
      response.headers.push_back({"Location", "/"});
      response.headers.push_back({"Set-Cookie", cookie_name_ + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"});
      return response;
    }
  }
  // "/" is served as the index asset. A page asset path takes precedence over the API paths below.
  if (const PageAsset* asset = FindPageAsset(path == "/" ? "/index.html" : path))
    return Bytes(asset->type, asset->data, asset->size);

  if (path == "/api/state") {
    const SessionState state = session_.State();
    const render::ClipFormat& format = session_.format();
    json keys = json::array();
    for (const Key& key : state.keys)
      keys.push_back({{"frame", key.frame}, {"margins", json::array({key.margins[0], key.margins[1], key.margins[2], key.margins[3]})}});
    const std::string& clip = session_.options().clip;
    // Without a block file option, the block name is derived from the clip: "/v/clip.mp4" gives
    // "/v/clip.block". Likewise the suggested render file is "/v/clip-vandrel.mp4", or ".y4m" in
    // builds without FFmpeg.
    const std::string block = session_.options().block_file.empty() ? Stem(clip) + ".block" : session_.options().block_file;
    const std::string video = Stem(clip) + "-vandrel" + (render::kWithFfmpeg ? ".mp4" : ".y4m");
    return Json({{"clip", BaseName(clip)},
                 {"source", {{"width", state.source_width}, {"height", state.source_height}}},
                 {"frames", state.frame_count},
                 {"rate", render::RatioText(format.presentation.frame_rate)},
                 {"output", {{"width", state.width}, {"height", state.height}}},
                 {"size_limits", {state.min_width, state.min_height, state.max_width, state.max_height}},
                 {"kar", state.kar_mode},
                 {"selected", state.selected},
                 {"keys", keys},
                 {"undo", state.can_undo},
                 {"redo", state.can_redo},
                 {"block_file", block},
                 {"render_file", video},
                 {"command", session_.CommandLine(video)}});
  }
  if (path == "/api/crops") {
    const int32_t frames = session_.format().frame_count;
    // A step of 0 is taken as 1.
    const int32_t step = std::max(QueryNumber(request, "step"), 1);
    // A few thousand crops at most: the page asks for a coarser step.
    if (frames / step > 20000) throw BadRequest("step " + std::to_string(step) + " gives too many crops");
    json crops = json::array();
    for (const CropMargins& crop : session_.Crops(0, frames - 1, step)) crops.push_back(CropJson(crop));
    return Json({{"step", step}, {"crops", crops}});
  }
  if (path == "/api/source" || path == "/api/output" || path == "/api/output.y4m") {
    const int32_t frame = QueryNumber(request, "frame");
    // QueryNumber has already ruled out negative frames, so only the upper bound is checked here.
    if (frame >= session_.format().frame_count)
      throw BadRequest("frame " + std::to_string(frame) + " is not in the clip (0 to " +
                       std::to_string(session_.format().frame_count - 1) + ")");
    if (path == "/api/source") {
      const std::vector<uint8_t> jpeg = session_.SourceJpeg(frame);
      return Bytes("image/jpeg", jpeg.data(), jpeg.size());
    }
    if (path == "/api/output") {
      const std::vector<uint8_t> png = session_.OutputPng(frame);
      return Bytes("image/png", png.data(), png.size());
    }
    const render::FrameBytes bytes = session_.OutputFrame(frame);
    return Bytes("application/octet-stream", bytes.data(), bytes.size());
  }
  if (path == "/api/block") {
    const Block block = session_.StoredBlock();
    return Bytes("application/octet-stream", block.data(), block.size());
  }
  if (path == "/api/render") {
    const RenderStatus status = session_.RenderProgress();
    // Indexed by the numeric value of the phase, so these names follow the order of that enum's
    // values.
    static const char* const kPhases[] = {"idle", "running", "done", "failed", "cancelled"};
    return Json({{"phase", kPhases[static_cast<int>(status.phase)]},
                 {"done", status.done},
                 {"total", status.total},
                 {"output", status.output},
                 {"message", status.message}});
  }
  return Error(404, "nothing at " + render::Quoted(path));
}

Response Api::Post(const Request& request) {
  const std::string& path = request.path;
  json body = json::object();
  if (!request.body.empty()) {
    // Parsing without exceptions marks bad JSON as discarded instead of throwing. An empty body
    // counts as an empty object, so requests such as undo need no body.
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) throw BadRequest("the body must be a JSON object");
  }
  std::vector<std::string> notes;
  if (path == "/api/select") {
    notes = session_.Select(Field(body, "key"));
  } else if (path == "/api/margins") {
    const auto found = body.find("margins");
    if (found == body.end() || !found->is_array() || found->size() != 4)
      throw BadRequest("expected 'margins': [top, bottom, left, right] in hundredths of a pixel");
    int32_t margins[4];
    for (size_t i = 0; i < 4; ++i) {
      if (!(*found)[i].is_number_integer()) throw BadRequest("margins are whole numbers of hundredths of a pixel");
      const int64_t value = (*found)[i].get<int64_t>();
      // The upper bound 99999999 hundredths is 999999.99 px, which fits int32_t.
      if (value < 0 || value > 99999999) throw BadRequest("a margin is 0 to 999999.99 px");
      margins[i] = static_cast<int32_t>(value);
    }
    // The margins are validated before the key is read, so a bad margin is reported even when the
    // key is also missing.
    notes = session_.SetMargins(Field(body, "key"), margins);
  } else if (path == "/api/move") {
    notes = session_.MoveKey(Field(body, "key"), Field(body, "frame"));
  } else if (path == "/api/add") {
    notes = session_.AddKey(Field(body, "frame"));
  } else if (path == "/api/delete") {
    notes = session_.DeleteKey(Field(body, "key"));
  } else if (path == "/api/kar") {
    notes = session_.SetKarMode(Field(body, "mode"));
  } else if (path == "/api/size") {
    notes = session_.SetOutputSize(Field(body, "width"), Field(body, "height"));
  } else if (path == "/api/undo") {
    session_.Undo();
  } else if (path == "/api/redo") {
    session_.Redo();
  } else if (path == "/api/save") {
    const std::string file = TextField(body, "path");
    session_.Save(file);
    // Save, render and cancel return their own small answers. Every other edit falls through to
    // the state answer below.
    return Json({{"saved", file}});
  } else if (path == "/api/render") {
    const std::string file = TextField(body, "path");
    session_.StartRender(file);
    return Json({{"started", file}, {"command", session_.CommandLine(file)}});
  } else if (path == "/api/render/cancel") {
    session_.CancelRender();
    return Json(json::object());
  } else {
    return Error(404, "nothing at " + render::Quoted(path));
  }
  // The state is built by sending a copy of the request to Route as GET /api/state. This skips
  // Handle's checks, which have already passed. Undo and redo leave notes empty, so they answer
  // with an empty notes array.
  Request state = request;
  state.method = "GET";
  state.path = "/api/state";
  Response response = Route(state);
  json answer = json::parse(response.body);
  answer["notes"] = notes;
  return Json(answer);
}

}  // namespace vandrel::edit
