#include "text/duration.h"

#include <cstdint>
#include <limits>

#include "text/quote.h"

namespace vantle::text {
namespace {

// Writes v / 10^precision's fractional digits in front of out (which is
// being built backwards), without trailing zeros; returns v / 10^precision.
uint64_t PrependFraction(std::string& out, uint64_t v, int precision) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < precision; ++i) {
    int digit = static_cast<int>(v % 10);
    print = print || digit != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + digits);
  return v;
}

void PrependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  uint64_t u = negative ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string out;
  if (u < 1'000'000'000ULL) {
    int precision;
    if (u < 1'000ULL) {
      precision = 0, out = "ns";
    } else if (u < 1'000'000ULL) {
      precision = 3, out = "\u00b5s";
    } else {
      precision = 6, out = "ms";
    }
    u = PrependFraction(out, u, precision);
    PrependInt(out, u);
  } else {
    out = "s";
    u = PrependFraction(out, u, 9);
    PrependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      PrependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        PrependInt(out, u);
      }
    }
  }
  if (negative) out.insert(0, "-");
  return out;
}

Result<Duration> ParseDuration(std::string_view original) {
  auto invalid = [&] { return Fail("invalid duration " + Quote(original)); };
  std::string_view s = original;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();

  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // The whole part.
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      if (whole > (kMax - 9) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    if (overflow) return invalid();
    bool had_whole = i > 0;
    s.remove_prefix(i);
    // The fraction, kept as digits over a power of ten.
    uint64_t fraction = 0;
    double scale = 1;
    bool had_fraction = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool dropping = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        if (dropping) continue;
        if (fraction > (kMax - 9) / 10) {
          dropping = true;  // digits past precision do not change the result
          continue;
        }
        fraction = fraction * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      had_fraction = j > 0;
      s.remove_prefix(j);
    }
    if (!had_whole && !had_fraction) return invalid();
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && !(s[k] >= '0' && s[k] <= '9')) ++k;
    std::string_view unit_name = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit;
    if (unit_name == "ns") {
      unit = 1;
    } else if (unit_name == "us" || unit_name == "\u00b5s" || unit_name == "\u03bcs") {
      unit = 1'000;
    } else if (unit_name == "ms") {
      unit = 1'000'000;
    } else if (unit_name == "s") {
      unit = 1'000'000'000ULL;
    } else if (unit_name == "m") {
      unit = 60'000'000'000ULL;
    } else if (unit_name == "h") {
      unit = 3'600'000'000'000ULL;
    } else {
      return invalid();
    }
    if (whole > kMax / unit) return invalid();
    uint64_t value = whole * unit;
    if (fraction > 0) {
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (value > kMax) return invalid();
    }
    total += value;
    if (total > kMax) return invalid();
  }
  auto signed_total = static_cast<int64_t>(total);
  return Duration(negative ? -signed_total : signed_total);
}

}  // namespace vantle::text
