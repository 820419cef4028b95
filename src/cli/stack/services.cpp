/*
 * Turns compose's container list into a map of services by name, and a service back into JSON for
 * output. parsePS first gathers parsed values from either layout, then has Decode check each one;
 * a single bad entry fails the whole list, so callers get no partial map.
 */
#include "cli/stack/services.h"

#include "text/fields.h"

namespace vantle::cli {
namespace {

// The value under key, matched exactly first and then without regard to
// ASCII case, as compose's field names vary between versions.
const nlohmann::json* Field(const nlohmann::json& object, std::string_view key) {
  if (auto it = object.find(key); it != object.end()) return &*it;
  std::string lower = text::Lower(key);
  // If several keys differ only in case, the first in the object's sorted key order wins.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (text::Lower(it.key()) == lower) return &*it;
  }
  return nullptr;
}

// An absent or null field keeps its default, so a container without a health check gets an empty
// Health and one without ExitCode gets 0. A field of the wrong type is an error.
Result<service> Decode(const nlohmann::json& object) {
  if (!object.is_object()) return Fail("cannot read a container: not a JSON object");
  service s;
  auto text_field = [&](std::string_view key, std::string& out) -> Status {
    const nlohmann::json* v = Field(object, key);
    if (v == nullptr || v->is_null()) return {};
    if (!v->is_string()) return Fail("cannot read a container: " + std::string(key) + " is not a text");
    out = v->get<std::string>();
    return {};
  };
  if (auto r = text_field("Service", s.Service); !r) return Fail(r.error());
  if (auto r = text_field("State", s.State); !r) return Fail(r.error());
  if (auto r = text_field("Health", s.Health); !r) return Fail(r.error());
  if (auto r = text_field("Labels", s.Labels); !r) return Fail(r.error());
  if (const nlohmann::json* code = Field(object, "ExitCode"); code != nullptr && !code->is_null()) {
    // Nothing is converted: 1.0 and "1" are both refused.
    if (!code->is_number_integer()) return Fail("cannot read a container: ExitCode is not an integer");
    s.ExitCode = code->get<int64_t>();
  }
  // Only these two are lowered, so "Running" can be compared as "running"; the service name and
  // labels keep their case.
  s.State = text::Lower(s.State);
  s.Health = text::Lower(s.Health);
  return s;
}

}  // namespace

std::string service::label(std::string_view key) const {
  size_t start = 0;
  for (;;) {
    size_t end = Labels.find(',', start);
    std::string_view piece = std::string_view(Labels).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The split is at the first equals sign: in "a=b=c,d" the key "a" gives "b=c", and "d" is
    // passed over because it has none.
    if (size_t eq = piece.find('='); eq != std::string_view::npos && piece.substr(0, eq) == key) {
      return std::string(piece.substr(eq + 1));
    }
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

nlohmann::ordered_json ToJSON(const service& s) {
  nlohmann::ordered_json j;
  j["service"] = s.Service;
  j["state"] = s.State;
  if (!s.Health.empty()) j["health"] = s.Health;
  j["exit_code"] = s.ExitCode;
  return j;
}

Result<Services> parsePS(std::string_view input) {
  std::string_view trimmed = text::TrimSpace(input);
  std::vector<nlohmann::json> objects;
  if (trimmed.starts_with("[")) {
    // The false makes bad input come back as a discarded value instead of an exception.
    auto list = nlohmann::json::parse(trimmed, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return Fail("cannot read compose's list of containers: not a JSON array");
    for (auto& item : list) objects.push_back(std::move(item));
  } else {
    size_t start = 0;
    // Empty input skips the loop and ends as an empty map, which means no containers and is not an
    // error.
    while (start <= trimmed.size() && !trimmed.empty()) {
      size_t end = trimmed.find('\n', start);
      std::string_view line = text::TrimSpace(trimmed.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      if (!line.empty()) {
        auto object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded()) return Fail("cannot read compose's list of containers: a line is not JSON");
        objects.push_back(std::move(object));
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  Services services;
  for (const auto& object : objects) {
    auto s = Decode(object);
    if (!s) return Fail(s.error());
    // The key is read before the assignment moves the strings out, since std::move by itself moves
    // nothing. A container without a service name lands under "".
    services[s->Service] = std::move(*s);
  }
  return services;
}

}  // namespace vantle::cli
