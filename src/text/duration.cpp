/*
 * Turns nanosecond counts into compact text and back. Formatting splits the unsigned magnitude by
 * size and hands the remainder to Fraction for the decimals. Parsing eats the text from the front,
 * one number with its unit per turn, and adds each to a running total, so units may repeat or come
 * in any order. The total is held to the range of int64_t, which lets the sign be applied at the
 * very end.
 */
#include "text/duration.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "text/quote.h"

namespace vantle::text {
namespace {

// The digits of fraction / 10^width after the point, without trailing zeros;
// empty when there are none.
std::string Fraction(uint64_t fraction, int width) {
  if (fraction == 0) return "";
  // Padding to width keeps the leading zeros that give each digit its place: 50 with width 3
  // becomes 050, then .05.
  std::string digits = fmt::format("{:0{}}", fraction, width);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

}  // namespace

// Built front to back with fmt: GCC 12 warns falsely (-Wrestrict) on the
// inlined string inserts a backwards build needs.
std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  const char* sign = ns < 0 ? "-" : "";
  // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude no
  // int64_t can hold.
  uint64_t u = ns < 0 ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u < 1'000ULL) return fmt::format("{}{}ns", sign, u);
  if (u < 1'000'000ULL) return fmt::format("{}{}{}\u00b5s", sign, u / 1'000, Fraction(u % 1'000, 3));
  if (u < 1'000'000'000ULL) {
    return fmt::format("{}{}{}ms", sign, u / 1'000'000, Fraction(u % 1'000'000, 6));
  }
  uint64_t seconds = u / 1'000'000'000ULL;
  std::string secondsPart = fmt::format("{}{}s", seconds % 60, Fraction(u % 1'000'000'000ULL, 9));
  uint64_t minutes = seconds / 60;
  uint64_t hours = minutes / 60;
  if (hours > 0) return fmt::format("{}{}h{}m{}", sign, hours, minutes % 60, secondsPart);
  if (minutes > 0) return fmt::format("{}{}m{}", sign, minutes, secondsPart);
  return sign + secondsPart;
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
      // Up to this limit whole * 10 + 9 still fits in kMax. The flag stays set, since further
      // digits may wrap whole back to a small value.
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
    // The unit runs to the next digit or point: in 1h30m it stops at the 3, while a sign inside
    // the text becomes part of the unit and is refused.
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
      // For 1.5h this adds 5 * (3.6e12 / 10) = 1.8e12 to 3.6e12. Anything below one nanosecond is
      // cut off, so 1.5ns gives 1.
      value += static_cast<uint64_t>(static_cast<double>(fraction) * (static_cast<double>(unit) / scale));
      if (value > kMax) return invalid();
    }
    // Both are at most kMax here, so the unsigned sum cannot wrap before the check.
    total += value;
    if (total > kMax) return invalid();
  }
  auto signed_total = static_cast<int64_t>(total);
  return Duration(negative ? -signed_total : signed_total);
}

}  // namespace vantle::text
