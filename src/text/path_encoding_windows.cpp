// std::filesystem on Windows turns a narrow path into its wide name through
// std::codecvt<wchar_t, char, mbstate_t>, which MinGW's C library answers
// with the "C" locale: bytes as Latin-1, never UTF-8. Vantle's texts are
// UTF-8 everywhere (the program's manifest makes the command line and the
// environment UTF-8 too), so these are that facet's conversions as UTF-8.
// They replace the C++ library's own (the whole object that holds them,
// which nothing else needs): the link names do_in with --undefined so this
// file is taken before the library's. Every path built from a text, and
// every path's text, is then exact for any file name.

#include <cwchar>
#include <locale>

namespace std {
namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the UTF-8 sequence that lead starts, 0 when lead starts none.
int sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

enum class Decoded { kOk, kPartial, kError };

// Decodes the character at from; on kOk, n is its length and code its value.
Decoded decode(const char* from, const char* end, int& n, char32_t& code) {
  const auto* s = reinterpret_cast<const unsigned char*>(from);
  n = sequenceLength(s[0]);
  if (n == 0) return Decoded::kError;
  if (n == 1) {
    code = s[0];
    return Decoded::kOk;
  }
  code = s[0] & (0x7F >> n);
  for (int i = 1; i < n; ++i) {
    if (from + i >= end) return Decoded::kPartial;
    if (!continuation(s[i])) return Decoded::kError;
    code = (code << 6) | (s[i] & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return Decoded::kError;
  return Decoded::kOk;
}

}  // namespace

codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_in(state_type&, const extern_type* from,
                                                              const extern_type* from_end,
                                                              const extern_type*& from_next, intern_type* to,
                                                              intern_type* to_end, intern_type*& to_next) const {
  result outcome = ok;
  while (from < from_end) {
    int n = 0;
    char32_t code = 0;
    Decoded d = decode(from, from_end, n, code);
    if (d != Decoded::kOk) {
      outcome = d == Decoded::kPartial ? partial : error;
      break;
    }
    const int units = code >= 0x10000 ? 2 : 1;
    if (to_end - to < units) {
      outcome = partial;
      break;
    }
    if (units == 2) {
      code -= 0x10000;
      *to++ = static_cast<wchar_t>(0xD800 + (code >> 10));
      *to++ = static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
      *to++ = static_cast<wchar_t>(code);
    }
    from += n;
  }
  from_next = from;
  to_next = to;
  return outcome;
}

codecvt_base::result codecvt<wchar_t, char, mbstate_t>::do_out(state_type&, const intern_type* from,
                                                               const intern_type* from_end,
                                                               const intern_type*& from_next, extern_type* to,
                                                               extern_type* to_end, extern_type*& to_next) const {
  result outcome = ok;
  while (from < from_end) {
    char32_t code = static_cast<char16_t>(*from);
    int units = 1;
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (from + 1 >= from_end) {
        outcome = partial;
        break;
      }
      const char32_t low = static_cast<char16_t>(from[1]);
      if (low < 0xDC00 || low > 0xDFFF) {
        outcome = error;
        break;
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      units = 2;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      outcome = error;
      break;
    }
    const int n = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (to_end - to < n) {
      outcome = partial;
      break;
    }
    if (n == 1) {
      *to++ = static_cast<char>(code);
    } else {
      static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
      *to++ = static_cast<char>(kLead[n] | (code >> (6 * (n - 1))));
      for (int i = n - 2; i >= 0; --i) *to++ = static_cast<char>(0x80 | ((code >> (6 * i)) & 0x3F));
    }
    from += units;
  }
  from_next = from;
  to_next = to;
  return outcome;
}

int codecvt<wchar_t, char, mbstate_t>::do_encoding() const throw() { return 0; }

int codecvt<wchar_t, char, mbstate_t>::do_max_length() const throw() { return 4; }

int codecvt<wchar_t, char, mbstate_t>::do_length(state_type&, const extern_type* from, const extern_type* end,
                                                 size_t max) const {
  const extern_type* start = from;
  size_t units = 0;
  while (from < end) {
    int n = 0;
    char32_t code = 0;
    if (decode(from, end, n, code) != Decoded::kOk) break;
    const size_t need = code >= 0x10000 ? 2 : 1;
    if (units + need > max) break;
    units += need;
    from += n;
  }
  return static_cast<int>(from - start);
}

}  // namespace std
