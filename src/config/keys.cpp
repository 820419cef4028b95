/*
 * Finds which required keys a configuration file lacks or leaves blank. MissingKeys picks a reader
 * by file extension, and the reader fills a map from key to whether it has a value. Nested names
 * are joined with dots, so database.host means host in an INI section or a JSON object called
 * database. Malformed JSON is an error, while INI and dotenv lines without an equals sign are
 * passed over.
 */
#include "config/keys.h"

#include <fmt/format.h>

#include "config/json_text.h"
#include "config/lines.h"
#include "io/read_file.h"
#include "text/fields.h"

namespace vantle::config {
namespace {

// Real configuration files nest a few levels; a deeper one is refused before
// it is walked, so that a hostile file cannot exhaust the stack.
constexpr int kMaxNesting = 512;

// Thrown from the parser's callback to stop at the first level too deep.
struct TooDeep {};

std::string Extension(const std::string& path) {
  size_t element = path.find_last_of("/\\");
  // Only the last path element is searched, so a dot in a folder name does not count:
  // conf.d/settings gives "", .env gives .env and app.INI gives .ini.
  std::string_view last = element == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(element + 1);
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return "";
  return text::Lower(last.substr(dot));
}

void IniKeys(std::string_view data, std::map<std::string, bool>& keys) {
  std::string section;
  ForEachLine(data, [&](std::string_view raw) {
    std::string_view line = text::TrimSpace(raw);
    if (line.empty() || line.starts_with(';') || line.starts_with('#')) return true;
    if (line.size() >= 2 && line.starts_with('[') && line.ends_with(']')) {
      // Applies to the lines that follow, until the next header; [] goes back to keys without a
      // prefix.
      section = text::TrimSpace(line.substr(1, line.size() - 2));
      return true;
    }
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    std::string key(text::TrimSpace(line.substr(0, equals)));
    if (!section.empty()) key = fmt::format("{}.{}", section, key);
    // Assignment, not insertion: when a key is repeated the later line decides, even if it is
    // blank.
    keys[key] = blankless(line.substr(equals + 1));
    return true;
  });
}

void DotenvKeys(std::string_view data, std::map<std::string, bool>& keys) {
  ForEachLine(data, [&](std::string_view raw) {
    std::string_view line = text::TrimSpace(raw);
    if (line.starts_with("export ")) line = text::TrimSpace(line.substr(7));
    if (line.empty() || line.starts_with('#')) return true;
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return true;
    keys[std::string(text::TrimSpace(line.substr(0, equals)))] = blankless(line.substr(equals + 1));
    return true;
  });
}

Status JsonKeys(std::string_view data, std::map<std::string, bool>& keys) {
  Result<std::string> prepared = PrepareJSONText(data);
  if (!prepared) return Fail(prepared.error());
  nlohmann::json object;
  const nlohmann::json::parser_callback_t depth_limit = [](int depth, nlohmann::json::parse_event_t event,
                                                           nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    // The outermost value opens at depth 0, so 512 levels pass and the 513th throws. An exception
    // is used because returning false would only discard that value and let the parse continue.
    if (opens && depth >= kMaxNesting) throw TooDeep{};
    return true;
  };
  try {
    object = nlohmann::json::parse(*prepared, depth_limit);
  } catch (const TooDeep&) {
    return Fail(fmt::format("the file is nested too deeply (more than {} levels)", kMaxNesting));
  } catch (const nlohmann::json::exception& e) {
    return Fail(ParserDescription(e.what()));
  }
  if (!object.is_object()) {
    return Fail(fmt::format("the file holds {}, not a JSON object", object.type_name()));
  }
  flatten("", object, keys);
  return {};
}

}  // namespace

// True when something besides quotes and white space is left. The second trim matters for " ",
// which is a lone space once its quotes are gone; 0 counts as a value.
bool blankless(std::string_view value) {
  std::string_view v = text::TrimSpace(value);
  while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
  return !text::TrimSpace(v).empty();
}

// Recurses once per nested level; JsonKeys limits the depth beforehand. An object adds no key of
// its own, only those of its members, so requiring db when the file has just db.host reports db as
// missing.
void flatten(std::string_view prefix, const nlohmann::json& object, std::map<std::string, bool>& keys) {
  for (const auto& [name, value] : object.items()) {
    std::string key = prefix.empty() ? name : fmt::format("{}.{}", prefix, name);
    if (value.is_null()) {
      keys[key] = false;
    } else if (value.is_object()) {
      flatten(key, value, keys);
    } else if (value.is_string()) {
      keys[key] = !text::TrimSpace(value.get_ref<const std::string&>()).empty();
    } else {
      // Numbers, booleans and lists count as filled in, even 0, false and [].
      keys[key] = true;
    }
  }
}

Result<std::vector<std::string>> MissingKeys(const std::filesystem::path& file,
                                             const std::vector<std::string>& required) {
  // With nothing required the file is not read, so it need not exist.
  if (required.empty()) return std::vector<std::string>{};
  Result<std::string> data = io::ReadRegularFile(file);
  if (!data) return Fail(data.error());
  std::map<std::string, bool> keys;
  std::string extension = Extension(file.string());
  if (extension == ".ini") {
    IniKeys(*data, keys);
  } else if (extension == ".json") {
    if (Status s = JsonKeys(*data, keys); !s) return Fail(s.error());
  } else {
    DotenvKeys(*data, keys);
  }
  std::vector<std::string> missing;
  for (const std::string& key : required) {
    auto found = keys.find(key);
    if (found == keys.end() || !found->second) missing.push_back(key);
  }
  return missing;
}

}  // namespace vantle::config
