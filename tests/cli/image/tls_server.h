#pragma once

// A real HTTPS server on 127.0.0.1 for the image server's file API, with a
// certificate made for the run and trusted through SSL_CERT_FILE. Every
// request is recorded with the PRIVATE-TOKEN header it carried.

#include <httplib.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/shell.h"
#include "support/temp_dir.h"

namespace vantle::testing {

// The certificate every TlsServer of the run uses, valid for 127.0.0.1 and
// localhost, made once with the openssl program.
inline const TempDir& TestCertificate() {
  static TempDir dir;
  static bool made = [] {
    std::string key = (dir.path() / "key.pem").string(), cert = (dir.path() / "cert.pem").string();
    return RunShell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=vantle-test -addext "
                    "subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                    ShellQuote(key) + " -out " + ShellQuote(cert))
               .exit_code == 0;
  }();
  (void)made;
  return dir;
}

class TlsServer {
 public:
  struct Seen {
    std::string target;  // path and query as sent
    std::string token;   // the PRIVATE-TOKEN header, "" when absent
    bool had_token = false;
  };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TlsServer(Handler handler)
      : server_((TestCertificate().path() / "cert.pem").c_str(), (TestCertificate().path() / "key.pem").c_str()),
        handler_(std::move(handler)) {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.target, req.get_header_value("PRIVATE-TOKEN"), req.has_header("PRIVATE-TOKEN")});
      }
      handler_(req, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TlsServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Seen> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // SSL_CERT_FILE for the client: the test certificate alone.
  static std::string TrustFile() { return (TestCertificate().path() / "cert.pem").string(); }

 private:
  httplib::SSLServer server_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace vantle::testing
