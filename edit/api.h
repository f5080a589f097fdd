// The server's requests and answers, apart from any HTTP library: the
// checks that keep the session to its user, the page's files and the JSON
// API over a Session. The HTTP server (server.h) only carries requests here
// and answers back, and the fuzzer drives Handle directly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "edit/session.h"

namespace vandrel::edit {

struct Request {
  std::string method;  // "GET", "POST" ...
  std::string path;    // without the query
  std::multimap<std::string, std::string> query;
  // The headers that matter; empty when absent.
  std::string host;
  std::string origin;
  std::string cookie;
  std::string body;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beside those every answer has
};

// Every answer's headers: the page may load only its own files, be framed
// by nobody, and is never cached. No CORS header is ever sent.
const std::vector<std::pair<std::string, std::string>>& CommonHeaders();

class Api {
 public:
  // `port`: the one the server listens on, which the Host and Origin
  // headers must name. `token`: the secret in the printed address.
  Api(Session& session, int port, std::string token);

  Response Handle(const Request& request);

  // The page sends small JSON objects; anything larger is refused.
  static constexpr size_t kMaxBody = 16 * 1024;
  const std::string& cookie_name() const { return cookie_name_; }

 private:
  Response Route(const Request& request);
  Response Post(const Request& request);
  bool HostAllowed(const std::string& host) const;
  bool OriginAllowed(const std::string& origin) const;
  bool TokenGiven(const Request& request) const;

  Session& session_;
  int port_;
  std::string token_;
  std::string cookie_name_;
};

// 128 bits from the system's random source, as 32 hex digits.
std::string MakeToken();

}  // namespace vandrel::edit
