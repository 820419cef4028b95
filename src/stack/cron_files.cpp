/*
 * Builds the cron table, a short fingerprint of it, and the folder that holds it. The hash and the
 * three written files draw on the same table text and the same two scripts, so an edit to either
 * script changes the hash even when the configuration stays the same.
 */
#include "stack/cron_files.h"

#include "assets/assets.h"
#include "digest/sha256.h"
#include "text/json.h"

namespace vantle::stack {

std::string cronTable(const config::Config& c) {
  // An ordered object keeps name, schedule, command in this order, so equal entries give equal
  // bytes and an equal hash.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : c.Cron) {
    list.push_back({{"name", entry.Name}, {"schedule", entry.Schedule}, {"command", entry.Command}});
  }
  return text::EncodeJSON(list, text::HtmlEscape::kOn);
}

std::string cronHash(const config::Config& c) {
  if (c.Cron.empty()) return "";
  digest::Sha256 hash;
  (void)hash.Write(cronTable(c));
  (void)hash.Write(assets::Must("stack/cron.php"));
  (void)hash.Write(assets::Must("stack/cron-start.sh"));
  return hash.Hex().substr(0, 12);
}

Status writeCron(const std::filesystem::path& vantle_dir, const config::Config& c, Files& files) {
  std::filesystem::path dir = vantle_dir / "cron";
  if (c.Cron.empty()) {
    std::error_code ec;
    // A folder that is already missing is no error here.
    std::filesystem::remove_all(dir, ec);
    if (ec) return Fail("remove " + dir.string() + ": " + ec.message());
    return {};
  }
  if (auto made = MakeDirs(dir); !made) return made;
  constexpr auto kMode = std::filesystem::perms(0644);
  if (auto w = files.Write(dir / "cron.php", assets::Must("stack/cron.php"), kMode); !w) return w;
  if (auto w = files.Write(dir / "start.sh", assets::Must("stack/cron-start.sh"), kMode); !w) return w;
  return files.Write(dir / "cron.json", cronTable(c), kMode);
}

}  // namespace vantle::stack
