#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace vantle::testing {

// A real HTTP server on 127.0.0.1 and a port of the system's choosing,
// serving on a thread of its own until the object goes.
//
//   LocalServer server;
//   server.http.Get("/", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.Start();
//   client.Do({.URL = server.URL("/")});
class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer() {
    http.stop();
    if (thread_.joinable()) thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  // Binds and starts serving; call after the handlers are set.
  void Start() {
    port_ = http.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string URL(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server http;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vantle::testing
