// Feeds arbitrary files to the readers of the app's own files that Vantle did
// not write: a configuration file's required keys (INI, JSON or dotenv by its
// extension) and a Drovik kit's compose and environment files. The first byte
// picks the reader; the rest is the file (for a kit, its two files cut at the
// first NUL byte). The files live in one scratch folder for the whole run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "config/keys.h"
#include "drovik/kit.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
  }();
  return folder;
}

void put(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const fs::path& dir = scratch();
  switch (data[0] % 4) {
    case 0:
    case 1:
    case 2: {
      const char* names[] = {"app.ini", "app.json", ".env"};
      const fs::path file = dir / names[data[0] % 4];
      put(file, text);
      auto missing = vantle::config::MissingKeys(
          file, {"app.name", "database.host", "database.password", "DB_HOST", "a.b.c", "[x]"});
      if (!missing) (void)missing.error().message();
      break;
    }
    default: {
      const auto nul = text.find('\0');
      fs::remove(dir / ".env.drovik");
      put(dir / "docker-compose.drovik.yml", text.substr(0, nul));
      if (nul != std::string_view::npos) put(dir / ".env.drovik", text.substr(nul + 1));
      auto kit = vantle::drovik::Read(dir);
      if (!kit) (void)kit.error().message();
      break;
    }
  }
  return 0;
}
