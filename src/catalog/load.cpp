#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "assets/assets.h"
#include "catalog/catalog.h"
#include "text/fields.h"

namespace vantle::catalog {
namespace {

using Json = nlohmann::json;

const char* typeName(const Json& value) { return value.type_name(); }

Error wrongType(const std::string& where, const Json& value, std::string_view want) {
  std::string what = fmt::format("cannot read {} as {}", typeName(value), want);
  return Error(where.empty() ? what : where + ": " + what);
}

// One key of an object: its field name in lower case and how to read it.
// Keys match field names without regard to case, so that a hand-edited
// "Tag" is not silently dropped.
struct Field {
  std::string_view key;
  std::function<Status(const Json&, const std::string& where)> read;
};

Status readObject(const Json& object, const std::string& where, const std::vector<Field>& fields) {
  if (!object.is_object()) return Fail(wrongType(where, object, "an object"));
  for (const auto& [key, value] : object.items()) {
    // A null leaves the field as it was, like an absent key.
    if (value.is_null()) continue;
    std::string lower = text::Lower(key);
    for (const auto& field : fields) {
      if (field.key != lower) continue;
      if (auto st = field.read(value, where.empty() ? std::string(key) : where + "." + key); !st) return st;
      break;
    }
  }
  return {};
}

Field text(std::string_view key, std::string& out) {
  return {key, [&out](const Json& value, const std::string& where) -> Status {
            if (!value.is_string()) return Fail(wrongType(where, value, "a text"));
            out = value.get<std::string>();
            return {};
          }};
}

template <class Int>
Field integer(std::string_view key, Int& out) {
  return {key, [&out](const Json& value, const std::string& where) -> Status {
            bool fits = false;
            if (value.is_number_unsigned()) {
              fits = value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max());
            } else if (value.is_number_integer()) {
              int64_t v = value.get<int64_t>();
              fits = v >= std::numeric_limits<Int>::min() && v <= std::numeric_limits<Int>::max();
            }
            if (!fits) return Fail(wrongType(where, value, "an integer of its range"));
            out = static_cast<Int>(value.get<int64_t>());
            return {};
          }};
}

Status readTar(const Json& value, const std::string& where, Tar& tar) {
  return readObject(value, where,
                    {text("host", tar.Host), text("project", tar.Project), text("ref", tar.Ref),
                     text("path", tar.Path), text("sha256", tar.SHA256), integer("size", tar.Size)});
}

Status readImage(const Json& value, const std::string& where, Image& image) {
  return readObject(
      value, where,
      {text("tag", image.Tag), text("line", image.Line), text("image_id", image.ImageID),
       text("config_id", image.ConfigID), text("platform", image.Platform), text("php", image.PHP),
       text("morvale_commit", image.MorvaleCommit), text("notes", image.Notes),
       {"tar",
        [&image](const Json& v, const std::string& at) -> Status {
          catalog::Tar tar;
          if (auto st = readTar(v, at, tar); !st) return st;
          image.Tar = std::move(tar);
          return {};
        }},
       text("fallback", image.Fallback)});
}

Status readImages(const Json& value, const std::string& where, std::vector<Image>& images) {
  if (!value.is_array()) return Fail(wrongType(where, value, "a list"));
  images.clear();
  for (size_t i = 0; i < value.size(); ++i) {
    Image image;
    if (auto st = readImage(value[i], fmt::format("{}[{}]", where, i), image); !st) return st;
    images.push_back(std::move(image));
  }
  return {};
}

// The catalog in a document, decoded but not yet checked; errors are the
// bare cause, for the callers to word.
vantle::Result<Catalog> decode(std::string_view document) {
  Json doc;
  try {
    doc = Json::parse(document);
  } catch (const Json::exception& e) {
    return Fail(Error(e.what()));
  }
  Catalog catalog;
  auto st = readObject(doc, "", {integer("version", catalog.Version),
                                 {"images", [&catalog](const Json& v, const std::string& at) {
                                    return readImages(v, at, catalog.Images);
                                  }}});
  if (!st) return Fail(st.error());
  return catalog;
}

// No catalog comes near this; a larger file is a mistake or a trap, and
// must not fill the memory.
constexpr size_t kMaxCatalogBytes = 1 << 20;

// What is wrong with a file that is not a regular one, in a few words.
std::string notAFile(std::filesystem::file_type type) {
  using Type = std::filesystem::file_type;
  if (type == Type::directory) return "it is a folder";
  if (type == Type::fifo) return "it is a named pipe, not a file";
  if (type == Type::character || type == Type::block) return "it is a device, not a file";
  if (type == Type::socket) return "it is a socket, not a file";
  return "it is not a regular file";
}

// The content of a catalog file; the error is the reason alone. A pipe or
// a device is refused before it is opened (it could be waited on, or read,
// for ever), and a file is read no further than the limit.
vantle::Result<std::string> readCatalogFile(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!ec && status.type() != std::filesystem::file_type::regular) return Fail(notAFile(status.type()));
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return Fail(errno != 0 ? ErrnoText(errno) : "cannot open it");
  std::string content;
  char block[65536];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    content.append(block, static_cast<size_t>(in.gcount()));
    if (content.size() > kMaxCatalogBytes) return Fail("it is larger than 1 MiB, more than any image catalog");
  }
  if (in.bad()) return Fail(errno != 0 ? ErrnoText(errno) : "read error");
  return content;
}

Error broken(const Error& cause) {
  return Error::Wrap("Vantle's image catalog is broken (a bug; please report it): " + cause.message(), cause);
}

}  // namespace

vantle::Result<Catalog> LoadFrom(std::string_view document) {
  auto catalog = decode(document);
  if (!catalog) return Fail(broken(catalog.error()));
  return catalog;
}

vantle::Result<Catalog> Load() {
  auto catalog = LoadFrom(assets::Must("images.json"));
  if (!catalog) return catalog;
  if (auto st = Check(*catalog); !st) return Fail(broken(st.error()));
  return catalog;
}

Catalog MustLoad() {
  auto catalog = Load();
  if (!catalog) throw BrokenCatalog(catalog.error().message());
  return std::move(*catalog);
}

vantle::Result<Catalog> LoadFile(const std::filesystem::path& file) {
  auto content = readCatalogFile(file);
  if (!content) {
    return Fail(fmt::format("{} names {}, which cannot be read: {}", kCatalogVariable, file.string(),
                            content.error().message()));
  }
  auto catalog = decode(*content);
  Status st = catalog ? Check(*catalog) : Status(tl::unexpected(catalog.error()));
  if (!st) {
    return Fail(Error::Wrap(fmt::format("{} names {}, which is not a valid image catalog: {}", kCatalogVariable,
                                        file.string(), st.error().message()),
                            st.error()));
  }
  return catalog;
}

Loader ChooseLoader(std::string_view file) {
  if (file.empty()) return MustLoad;
  return [path = std::filesystem::path(file)] {
    auto catalog = LoadFile(path);
    if (!catalog) throw BrokenCatalog(catalog.error().message());
    return std::move(*catalog);
  };
}

}  // namespace vantle::catalog
