#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "drovik/kit.h"
#include "io/read_file.h"
#include "text/fields.h"

namespace vantle::drovik {
namespace {

constexpr std::string_view kNoKitMessage = "no Drovik vantle kit (docker-compose.drovik.yml) in this folder";

// Lines of an environment file must fit in this many bytes, the line feed
// included; a longer one is a reading error rather than silently cut.
constexpr size_t kMaxLine = 64 * 1024;

constexpr std::array<std::string_view, 10> kCarried = {
    "DROVIK_PROJECT",    "DROVIK_BASE_IMAGE",  "DROVIK_PUBLIC_DIR", "DROVIK_TZ",
    "DROVIK_SERVER_NAME", "DROVIK_ENVIRONMENT", "DROVIK_DEPLOYMENTS", "DROVIK_HTTP_PORT",
    "DROVIK_DB_NAME",    "DROVIK_DB_PORT"};

constexpr std::array<std::string_view, 13> kKitFiles = {
    "docker-compose.drovik.yml",
    ".drovik/Dockerfile",
    ".drovik/Dockerfile.dockerignore",
    ".drovik/vhost.conf",
    ".drovik/php.ini",
    ".drovik/php-web.ini",
    ".drovik/haproxy.cfg",
    ".drovik/base-fallback.Dockerfile",
    ".drovik/apache-hardening.conf",
    ".drovik/fallback/morvale-apache-entrypoint",
    ".drovik/fallback/morvale-deploy",
    "scripts/vantle.sh",
    "scripts/vantle.ps1",
};

bool Exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

// The whole file; nullopt when it does not exist. Only a regular file of
// sane size is read: a named pipe would wait forever and /dev/zero never
// ends.
Result<std::optional<std::string>> ReadWhole(const std::filesystem::path& dir, std::string_view file) {
  // Read on this computer, so a link out of the app folder would pour
  // another file's values into this app's settings. What is no regular file
  // is refused below, wherever it is.
  if (config::Reach reach = config::Resolve(dir, file);
      !reach.Inside && reach.Type == std::filesystem::file_type::regular) {
    return Fail(Error(config::LeadsOut(file, reach) + "; Vantle reads a kit only from inside it",
                      std::make_shared<io::ErrFileRefused>()));
  }
  const std::filesystem::path path = dir / file;
  Result<std::string> data = io::ReadRegularFile(path);
  if (!data) {
    if (data.error().Is<io::ErrFileMissing>()) return std::optional<std::string>();
    return Fail(data.error());
  }
  return std::optional<std::string>(std::move(*data));
}

std::string_view TrimQuotes(std::string_view value) {
  while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
  return value;
}

class Reader {
 public:
  explicit Reader(std::filesystem::path dir) : dir_(std::move(dir)) {}

  void Compose(std::string_view data) {
    static const RE2 scheduler(R"((?m)^  scheduler:\s*$|schedule:work)");
    static const RE2 reference(R"(\$\{(DROVIK_[A-Z0-9_]+)(?::-([^}$?]*))?\})");
    kit_.Scheduler = RE2::PartialMatch(data, scheduler);
    re2::StringPiece input(data.data(), data.size());
    std::string name, fallback;
    while (RE2::FindAndConsume(&input, reference, &name, &fallback)) {
      seen_.insert(name);
      if (!Carried(name)) continue;
      kit_.Settings[name] = fallback;
      kit_.Sources[name] = std::string(kComposeFile);
    }
  }

  Status EnvFile(std::string_view file) {
    auto data = ReadWhole(dir_, file);
    if (!data) return Fail(data.error());
    if (!*data) return {};
    std::string_view rest = **data;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      size_t length = end == std::string_view::npos ? rest.size() : end;
      if (length >= kMaxLine) {
        return Fail(fmt::format("read {}: a line is longer than 64 KiB", (dir_ / file).string()));
      }
      Line(rest.substr(0, end), file);
      rest.remove_prefix(end == std::string_view::npos ? length : length + 1);
    }
    return {};
  }

  Kit Finish() {
    for (const std::string& name : seen_) {
      if (!Carried(name)) kit_.NotCarried.push_back(name);
    }
    for (std::string_view file : kKitFiles) {
      if (Exists(dir_ / file)) kit_.Files.emplace_back(file);
    }
    return std::move(kit_);
  }

 private:
  void Line(std::string_view raw, std::string_view file) {
    std::string_view line = text::TrimSpace(raw);
    if (line.empty() || line.front() == '#') return;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return;
    std::string_view name = line.substr(0, equals);
    if (name.starts_with("export ")) name.remove_prefix(7);
    name = text::TrimSpace(name);
    if (!name.starts_with("DROVIK_")) return;
    seen_.emplace(name);
    if (!Carried(name)) return;

    std::string_view value = text::TrimSpace(line.substr(equals + 1));
    if (size_t comment = value.find(" #"); comment != std::string_view::npos) {
      value = text::TrimSpace(value.substr(0, comment));
    }
    value = TrimQuotes(value);
    // An empty value in a later file means "not filled in", not "clear it".
    if (value.empty()) return;
    kit_.Settings[std::string(name)] = std::string(value);
    kit_.Sources[std::string(name)] = std::string(file);
  }

  std::filesystem::path dir_;
  Kit kit_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace

Error NoKit(std::string elsewhere) {
  auto detail = std::make_shared<ErrNoKit>();
  detail->Elsewhere = std::move(elsewhere);
  return Error(std::string(kNoKitMessage), std::move(detail));
}

bool Carried(std::string_view name) {
  return std::find(kCarried.begin(), kCarried.end(), name) != kCarried.end();
}

Result<Kit> Read(const std::filesystem::path& dir) {
  if (!Exists(dir / kComposeFile)) {
    for (const char* sub : {"deploy", "site"}) {
      if (Exists(dir / sub / kComposeFile)) return Fail(NoKit(sub));
    }
    return Fail(NoKit(""));
  }
  Reader reader(dir);
  // A compose file that cannot be read only costs its defaults and the
  // scheduler hint; the environment files still say the most. One that is no
  // file at all (a pipe, a device, a huge file) is a trap worth naming.
  auto compose = ReadWhole(dir, kComposeFile);
  if (!compose && compose.error().Is<io::ErrFileRefused>()) return Fail(compose.error());
  if (compose && *compose) reader.Compose(**compose);
  for (std::string_view file : {".env.drovik.example", ".env.drovik"}) {
    if (auto read = reader.EnvFile(file); !read) return Fail(read.error());
  }
  return reader.Finish();
}

}  // namespace vantle::drovik
