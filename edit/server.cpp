/*
 * Bridges cpp-httplib to the Api. The constructor binds the loopback address, builds the Api once
 * the port is known, and routes every method on every path through Carry. Carry copies the method,
 * path, query, Host, Origin, Cookie and body into a Request, calls Api::Handle, and writes the
 * status, common headers, the response's headers and its body back. Listen blocks while serving
 * until Stop; the destructor calls Stop.
 */
#include "edit/server.h"

#include <httplib.h>

#include "render/base/errors.h"

namespace vandrel::edit {

namespace {

void Carry(Api& api, const httplib::Request& in, httplib::Response& out) {
  Request request;
  request.method = in.method;
  request.path = in.path;
  for (const auto& [name, value] : in.params) request.query.emplace(name, value);
  request.host = in.get_header_value("Host");
  request.origin = in.get_header_value("Origin");
  request.cookie = in.get_header_value("Cookie");
  request.body = in.body;
  const Response response = api.Handle(request);
  out.status = response.status;
  for (const auto& [name, value] : CommonHeaders()) out.set_header(name, value);
  for (const auto& [name, value] : response.headers) out.set_header(name, value);
  out.set_content(response.body, response.content_type.c_str());
}

}  // namespace

Server::Server(Session& session, int port) : http_(std::make_unique<httplib::Server>()), token_(MakeToken()) {
  http_->set_payload_max_length(Api::kMaxBody);
  http_->set_keep_alive_max_count(1000);
  // For 0, bind_to_any_port returns the chosen port or -1; otherwise the given port is kept on
  // success and -1 marks failure, and either failure reaches the throw below.
  port_ = port == 0 ? http_->bind_to_any_port("127.0.0.1") : (http_->bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0)
    throw render::RenderError("cannot listen on 127.0.0.1" + (port ? ":" + std::to_string(port) : std::string()));
  // The Api is made only after binding because it is given the real port, such as the one picked
  // for 0.
  api_ = std::make_unique<Api>(session, port_, token_);
  const auto carry = [this](const httplib::Request& in, httplib::Response& out) { Carry(*api_, in, out); };
  // The pattern matches every path, so all routing is left to the Api.
  const char* const any = "/.*";
  http_->Get(any, carry);
  http_->Post(any, carry);
  http_->Put(any, carry);
  http_->Delete(any, carry);
  http_->Patch(any, carry);
  http_->Options(any, carry);
  // What httplib answers itself (a malformed request, a body too large)
  // carries the same headers, and a one-line reason.
  http_->set_error_handler([](const httplib::Request&, httplib::Response& out) {
    for (const auto& [name, value] : CommonHeaders()) out.set_header(name, value);
    // A body httplib already set is kept; only an empty one gets a reason, e.g. status 413 becomes
    // {"error":"the body is too large"}.
    if (!out.body.empty()) return;
    const char* reason = out.status == 413 ? "the body is too large"
                         : out.status == 400 ? "a malformed request"
                                             : "the request cannot be answered";
    out.set_content(std::string("{\"error\":\"") + reason + "\"}", "application/json");
  });
}

Server::~Server() { Stop(); }

std::string Server::Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

void Server::Listen() { http_->listen_after_bind(); }

void Server::Stop() { http_->stop(); }

}  // namespace vandrel::edit
