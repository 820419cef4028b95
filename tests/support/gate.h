#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantle::testing {

// Holds a test server's handlers (a stall) until it is opened or goes, or
// the limit passes. Declare it after the server, so that it lets go before
// the server waits for its handlers on the way out.
class Gate {
 public:
  explicit Gate(std::chrono::seconds limit = std::chrono::seconds(30)) : limit_(limit) {}
  ~Gate() { Open(); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit_, [this] { return open_; });
  }

 private:
  std::chrono::seconds limit_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vantle::testing
