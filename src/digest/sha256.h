#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "io/writer.h"

namespace vantle::digest {

// A running SHA-256; a Writer, so that it can sit beside a file in a copy.
class Sha256 : public io::Writer {
 public:
  Sha256();
  ~Sha256() override;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  Status Write(std::string_view data) override;
  // The digest of everything written, as 64 lower-case hex digits. Ends the
  // hashing: write nothing after it.
  std::string Hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of data as 64 lower-case hex digits.
std::string HexSha256(std::string_view data);

// Bytes as lower-case hex digits, high half first.
std::string Hex(std::string_view bytes);

}  // namespace vantle::digest
