// The HTTP side: cpp-httplib on the loopback address only, carrying every
// request to the Api and its answer back.
#pragma once

#include <memory>
#include <string>

#include "edit/api.h"

namespace httplib {
class Server;
}

namespace vandrel::edit {

class Server {
 public:
  // Binds 127.0.0.1 at `port`, or at a free port for 0. Throws
  // render::RenderError when the port cannot be had.
  Server(Session& session, int port);
  ~Server();
  int port() const { return port_; }
  // The address to open: it carries the token.
  std::string Address() const;
  // Serves until Stop(), from any thread.
  void Listen();
  void Stop();

 private:
  std::unique_ptr<httplib::Server> http_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<Api> api_;
};

}  // namespace vandrel::edit
