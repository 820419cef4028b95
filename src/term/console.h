#pragma once

#include <cstdint>

namespace vantle::term {

// The console-mode calls that decide whether escape sequences work on a
// Windows console, behind an interface so that the rule can be exercised on
// any host. A descriptor whose mode can be read is a console.
class ConsoleApi {
 public:
  // The bit that makes a Windows console interpret escape sequences.
  static constexpr uint32_t kVirtualTerminalProcessing = 4;

  virtual ~ConsoleApi() = default;
  // Reads the console mode of fd; false when fd is no console.
  virtual bool GetMode(int fd, uint32_t& mode) = 0;
  // Sets the console mode of fd; false when refused.
  virtual bool SetMode(int fd, uint32_t mode) = 0;
  // The width of the console on fd in columns; 0 when unknown.
  virtual int Columns(int /*fd*/) { return 0; }
};

// The host's console calls. On POSIX systems a terminal always interprets
// escape sequences, so a terminal reads as a console with the bit already on.
ConsoleApi& HostConsole();

}  // namespace vantle::term
