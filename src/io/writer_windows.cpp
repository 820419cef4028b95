#include <windows.h>

#include <io.h>

#include <cerrno>

#include "io/writer.h"
#include "text/wide.h"

// The C run-time's write would translate line ends (text mode) and send
// UTF-8 bytes that a console shows in its own code page; the handle's own
// calls do neither.

namespace vantle::io {
namespace {

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The length of text without a character its end cuts in two.
size_t wholeCharacters(std::string_view text) {
  size_t i = text.size();
  size_t back = 0;
  while (i > 0 && back < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return text.size();
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > back + 1 ? i - 1 : text.size();
}

Status writeConsole(HANDLE h, std::string_view text) {
  // Bytes that are no UTF-8 are shown as U+FFFD rather than refused.
  const int size = static_cast<int>(text.size());
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 8192));
    if (!::WriteConsoleW(h, rest.data(), chunk, &written, nullptr)) {
      return Fail("write: " + text::WindowsErrorText(::GetLastError()));
    }
    rest.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status FdWriter::Write(std::string_view data) {
  HANDLE h = handleOf(fd_);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return Fail("write: " + ErrnoText(EBADF));
  DWORD mode = 0;
  if (::GetConsoleMode(h, &mode)) {
    partial_.append(data);
    const size_t whole = wholeCharacters(partial_);
    auto written = writeConsole(h, std::string_view(partial_).substr(0, whole));
    partial_.erase(0, whole);
    return written;
  }
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    if (!::WriteFile(h, data.data(), chunk, &written, nullptr)) {
      return Fail("write: " + text::WindowsErrorText(::GetLastError()));
    }
    data.remove_prefix(written);
  }
  return {};
}

Result<size_t> FdReader::Read(char* buffer, size_t size) {
  HANDLE h = handleOf(fd_);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return Fail("read: " + ErrnoText(EBADF));
  DWORD n = 0;
  if (::ReadFile(h, buffer, static_cast<DWORD>(std::min<size_t>(size, 1 << 30)), &n, nullptr)) return n;
  // The writer closed its end: the end of input.
  if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
  return Fail("read: " + text::WindowsErrorText(::GetLastError()));
}

}  // namespace vantle::io
