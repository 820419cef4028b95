// A small Windows program for the runner's tests, built by the same
// toolchain: what it does is chosen by its first argument.
//
//   child args ...          prints each argument as it arrived, one a line
//   child streams OUT ERR N writes OUT to standard output, ERR to standard
//                           error, exits with N
//   child env NAME          prints NAME's value and how many entries have
//                           that name (compared without regard to case)
//   child cwd               prints the working folder
//   child copy              copies standard input to standard output
//   child sleep             sleeps for a minute
//   child tree FILE         starts "child sleep", writes its process id to
//                           FILE, and sleeps for a minute

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(std::wstring_view wide) {
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
  return text;
}

void write(DWORD which, const std::string& text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(which), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

int env(const std::wstring& name) {
  int count = 0;
  std::string value;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    std::wstring entry = e;
    size_t equals = entry.find(L'=', 1);
    std::wstring key = entry.substr(0, equals);
    if (::CompareStringOrdinal(key.c_str(), -1, name.c_str(), -1, TRUE) == CSTR_EQUAL) {
      ++count;
      value = narrow(entry.substr(equals + 1));
    }
  }
  ::FreeEnvironmentStringsW(block);
  write(STD_OUTPUT_HANDLE, value + "\n" + std::to_string(count) + "\n");
  return 0;
}

int tree(const std::wstring& self, const std::wstring& file) {
  std::wstring line = L"\"" + self + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return 9;
  }
  std::string pid = std::to_string(info.dwProcessId);
  HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  ::WriteFile(out, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::CloseHandle(out);
  ::Sleep(60000);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::wstring> args(argv, argv + argc);
  ::LocalFree(argv);
  if (args.size() < 2) return 2;
  const std::wstring& mode = args[1];
  if (mode == L"args") {
    for (size_t i = 2; i < args.size(); ++i) write(STD_OUTPUT_HANDLE, "[" + narrow(args[i]) + "]\n");
    return 0;
  }
  if (mode == L"streams" && args.size() == 5) {
    write(STD_OUTPUT_HANDLE, narrow(args[2]));
    write(STD_ERROR_HANDLE, narrow(args[3]));
    return _wtoi(args[4].c_str());
  }
  if (mode == L"env" && args.size() == 3) return env(args[2]);
  if (mode == L"cwd") {
    wchar_t dir[MAX_PATH * 4];
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH * 4, dir);
    write(STD_OUTPUT_HANDLE, narrow(std::wstring_view(dir, n)) + "\n");
    return 0;
  }
  if (mode == L"copy") {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      write(STD_OUTPUT_HANDLE, std::string(buffer, n));
    }
    return 0;
  }
  if (mode == L"sleep") {
    ::Sleep(60000);
    return 0;
  }
  if (mode == L"tree" && args.size() == 3) {
    wchar_t self[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    return tree(std::wstring(self, n), args[2]);
  }
  return 2;
}
