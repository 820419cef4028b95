/*
 * Hashes a text in one call and spells bytes as hex digits.
 */
#include "digest/sha256.h"

namespace vantle::digest {

std::string HexSha256(std::string_view data) {
  Sha256 hash;
  (void)hash.Write(data);
  return hash.Hex();
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Unsigned, so that the shift can't give a negative index: 0xAF yields 10, then 15, hence
    // "af".
    auto b = static_cast<unsigned char>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace vantle::digest
