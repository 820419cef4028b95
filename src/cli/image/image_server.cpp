/*
 * Builds the address of a tar's raw file on the image server and words HTTP statuses for messages.
 * rawFileURL sends the project and path through escapePathSegment and the ref through
 * escapeQueryValue; both work byte by byte, copying what may stay and leaving the rest to
 * appendEscaped. No state is kept between calls.
 */
#include "cli/image/image_server.h"

#include <fmt/format.h>

namespace vantle::cli {
namespace {

// Compares with fixed ASCII ranges, so the locale has no say and the bytes of a multi-byte UTF-8
// character are always escaped.
bool unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void appendEscaped(std::string& out, char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Without the cast, a byte from 0x80 up could be a negative char and index outside kHex. For "/"
  // (0x2F) the halves are 2 and 15, giving %2F.
  auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

}  // namespace

// Text must come in unescaped: "%" is not kept, so "%2F" would turn into "%252F".
std::string escapePathSegment(std::string_view text) {
  constexpr std::string_view kKept = "$&+:=@";
  std::string out;
  for (char c : text) {
    if (unreserved(c) || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string escapeQueryValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (unreserved(c)) {
      out += c;
    } else if (c == ' ') {
      // A real "+" falls through to the escape below and becomes %2B, so it cannot be read back as
      // a blank.
      out += '+';
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// base goes in as it stands and the format adds the slash after it, so it should not end in one.
std::string rawFileURL(std::string_view base, const catalog::Tar& tar) {
  return fmt::format("{}/api/v4/projects/{}/repository/files/{}/raw?ref={}&lfs=true", base,
                     escapePathSegment(tar.Project), escapePathSegment(tar.Path), escapeQueryValue(tar.Ref));
}

std::string statusLine(int status) {
  std::string_view reason;
  switch (status) {
    case 200: reason = "OK"; break;
    case 204: reason = "No Content"; break;
    case 206: reason = "Partial Content"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 416: reason = "Requested Range Not Satisfiable"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 429: reason = "Too Many Requests"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    default: break;
  }
  // A status the switch does not list is given as its bare number, such as "599", with no trailing
  // blank.
  if (reason.empty()) return std::to_string(status);
  return fmt::format("{} {}", status, reason);
}

}  // namespace vantle::cli
