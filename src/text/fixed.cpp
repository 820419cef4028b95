#include "text/fixed.h"

#include <cstdio>

namespace vantle::text {

std::string Fixed(double value, int decimals) {
  // The C library rounds the exact binary value correctly, halves to even
  // under the default rounding mode; fmt's shortest-form machinery promises
  // no such thing for fixed precision, so the C library it is.
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof buffer) return std::string(buffer, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<size_t>(n));
  return big;
}

}  // namespace vantle::text
