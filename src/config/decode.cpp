/*
 * Turns the text of a settings file into a Config, or into one error message. DecodeSettings has
 * the bytes prepared, lets nlohmann's parser drive TreeBuilder, which keeps a stack of open
 * objects and lists while it builds a Node tree, and then hands the root to Mapper. Mapper looks
 * up each key in a table of names and decoders for that level, and the decoders write straight
 * into the Config. A false result stops the work at once; the reason is then read from the builder
 * or the mapper, and the half-filled Config is dropped.
 */
#include "config/decode.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/json_text.h"
#include "text/quote.h"

namespace vantle::config {
namespace {

// The decoding runs in two passes. nlohmann's SAX interface first builds a
// small tree that, unlike nlohmann::json, keeps repeated keys and their order;
// the typed mapping then walks it in document order. Reading the whole value
// first means that a syntax error anywhere outranks a key or type error,
// and the mapping can stop at its first error.
struct Node {
  // Whole numbers that fit std::int64_t are kInteger; those outside its range are kBigInteger,
  // kept as text so that Integer can call them out of range and not of the wrong type. kFloat is a
  // number written with a point or an exponent, even 1.0.
  enum class Kind { kNull, kBool, kInteger, kBigInteger, kFloat, kString, kObject, kArray };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  std::string text;  // a string's value, or a number's literal
  std::vector<Node> items;        // an array's elements, or an object's values
  std::vector<std::string> keys;  // an object's keys, one per value

};

// Deeper nesting is refused, like other JSON readers do, so that neither the
// tree nor the walk can exhaust the stack.
constexpr size_t kMaxDepth = 10000;

// Receives the parser's events in document order. Returning false from one of them makes sax_parse
// stop and return false; too_deep and syntax_error then tell DecodeSettings why.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(Node& root) : root_(root) {}

  bool null() override { return Add(Node{}); }
  bool boolean(bool value) override {
    Node n;
    n.kind = Node::Kind::kBool;
    n.boolean = value;
    return Add(std::move(n));
  }
  bool number_integer(number_integer_t value) override {
    Node n;
    n.kind = Node::Kind::kInteger;
    n.integer = value;
    return Add(std::move(n));
  }
  // The parser reports whole numbers without a minus sign here, and negative ones through
  // number_integer. 9223372036854775807 still becomes kInteger; 9223372036854775808 fits only the
  // unsigned type and becomes kBigInteger.
  bool number_unsigned(number_unsigned_t value) override {
    Node n;
    if (value <= static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      n.kind = Node::Kind::kInteger;
      n.integer = static_cast<std::int64_t>(value);
    } else {
      n.kind = Node::Kind::kBigInteger;
      n.text = std::to_string(value);
    }
    return Add(std::move(n));
  }
  // Whole numbers beyond 64 bits also arrive here, as the parser falls back to floating point. The
  // literal tells them apart: 18446744073709551616 has no point or exponent and becomes
  // kBigInteger, while 1e3 becomes kFloat. The converted value is ignored and the literal kept for
  // messages.
  bool number_float(number_float_t, const string_t& literal) override {
    Node n;
    n.kind = literal.find_first_of(".eE") == std::string::npos ? Node::Kind::kBigInteger
                                                                : Node::Kind::kFloat;
    n.text = literal;
    return Add(std::move(n));
  }
  bool string(string_t& value) override {
    Node n;
    n.kind = Node::Kind::kString;
    n.text = std::move(value);
    return Add(std::move(n));
  }
  bool binary(binary_t&) override { return false; }  // JSON text has none
  bool start_object(std::size_t) override { return Open(Node::Kind::kObject); }
  // One pending key is enough: the value that follows takes it in Place, and an object or list
  // does so when it opens, before any inner key arrives.
  bool key(string_t& value) override {
    pending_key_ = std::move(value);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Node::Kind::kArray); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    syntax_error_ = ParserDescription(ex.what());
    return false;
  }

  bool too_deep() const { return too_deep_; }
  const std::string& syntax_error() const { return syntax_error_; }

 private:
  // Places a value at the current position and returns where it now lives.
  Node* Place(Node n) {
    if (open_.empty()) {
      root_ = std::move(n);
      return &root_;
    }
    Node* parent = open_.back();
    if (parent->kind == Node::Kind::kObject) parent->keys.push_back(std::move(pending_key_));
    parent->items.push_back(std::move(n));
    return &parent->items.back();
  }
  bool Add(Node n) {
    Place(std::move(n));
    return true;
  }
  bool Open(Node::Kind kind) {
    // open_ holds one pointer per enclosing object or list, so its size is the depth: 10000 levels
    // may be open, and the next one stops the parse.
    if (open_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    Node n;
    n.kind = kind;
    // Earlier siblings may move when the parent grows, but only the chain of
    // open nodes is held, and a parent grows only while it is the innermost.
    open_.push_back(Place(std::move(n)));
    return true;
  }
  bool Close() {
    open_.pop_back();
    return true;
  }

  Node& root_;
  std::vector<Node*> open_;
  std::string pending_key_;
  std::string syntax_error_;
  bool too_deep_ = false;
};

std::string Got(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull: return "null";
    case Node::Kind::kBool: return n.boolean ? "true" : "false";
    case Node::Kind::kInteger: return std::to_string(n.integer);
    case Node::Kind::kBigInteger:
    case Node::Kind::kFloat: return n.text;
    case Node::Kind::kString: return "a string";
    case Node::Kind::kObject: return "an object";
    case Node::Kind::kArray: return "a list";
  }
  return "a value";
}

// Key comparison ignoring letter case the way Go's JSON reader folds keys:
// ASCII letters, plus the two non-ASCII runes that fold to ASCII letters
// (the long s and the Kelvin sign).
std::string Fold(std::string_view key) {
  std::string out;
  while (!key.empty()) {
    text::Decoded d = text::DecodeRune(key);
    if (d.rune == 0x17F) {
      out += 's';
    } else if (d.rune == 0x212A) {
      out += 'k';
    } else if (d.rune < 0x80) {
      char c = static_cast<char>(d.rune);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      // Other runes are copied as they are, so É and é remain different keys.
      out.append(key.substr(0, d.size));
    }
    key.remove_prefix(d.size);
  }
  return out;
}

// Copies a Node tree into the settings types. A decoder returns true on success, or sets error_
// and returns false, and its callers pass that false straight up, so error_ keeps the first
// problem met.
class Mapper {
 public:
  using Decode = std::function<bool(const Node&)>;
  // The name must be lower case, because Object also compares it with a folded key. decode may
  // hold references to the caller's variables, so a table is built for one Object call and used
  // only within it.
  struct Field {
    std::string_view name;
    Decode decode;
  };

  const std::string& error() const { return error_; }

  // The result is always false, so that a caller can report and give up in one statement. A
  // version of 1.5 gives "version must be a whole number, not 1.5".
  bool Mismatch(std::string_view path, std::string_view want, const Node& n) {
    error_ = fmt::format("{} must be {}, not {}", path, want, Got(n));
    return false;
  }

  // Null is accepted and leaves out untouched, so a null after an earlier value for the same key
  // keeps that value. Integer, Boolean and Object treat it alike.
  bool Text(const Node& n, std::string& out, std::string_view path) {
    if (n.kind == Node::Kind::kNull) return true;
    if (n.kind != Node::Kind::kString) return Mismatch(path, "text", n);
    out = n.text;
    return true;
  }

  bool Integer(const Node& n, std::int64_t& out, std::string_view path) {
    if (n.kind == Node::Kind::kNull) return true;
    if (n.kind == Node::Kind::kBigInteger) {
      error_ = fmt::format("{} is out of range: {}", path, n.text);
      return false;
    }
    if (n.kind != Node::Kind::kInteger) return Mismatch(path, "a whole number", n);
    out = n.integer;
    return true;
  }

  bool Boolean(const Node& n, bool& out, std::string_view path) {
    if (n.kind == Node::Kind::kNull) return true;
    if (n.kind != Node::Kind::kBool) return Mismatch(path, "true or false", n);
    out = n.boolean;
    return true;
  }

  // Lists are read over the earlier elements, as a repeated key does with
  // every other value; null empties the list.
  template <class T, class Element>
  bool List(const Node& n, std::vector<T>& out, std::string_view path, Element element) {
    if (n.kind == Node::Kind::kNull) {
      out.clear();
      return true;
    }
    if (n.kind != Node::Kind::kArray) return Mismatch(path, "a list", n);
    // Shrinks first, then decodes over what remains. With ["a","b"] read earlier, a repeated key
    // holding ["c"] leaves just c, and one holding [null] leaves a, since a null element changes
    // nothing.
    if (out.size() > n.items.size()) out.resize(n.items.size());
    for (size_t i = 0; i < n.items.size(); ++i) {
      if (i == out.size()) out.emplace_back();
      if (!element(n.items[i], out[i])) return false;
    }
    return true;
  }

  bool Object(const Node& n, std::string_view path, const std::vector<Field>& fields) {
    if (n.kind == Node::Kind::kNull) return true;
    if (n.kind != Node::Kind::kObject) {
      if (path.empty()) {
        error_ = fmt::format("the settings must be an object, not {}", Got(n));
        return false;
      }
      return Mismatch(path, "an object", n);
    }
    // Goes through the document's keys, not the table, so a repeated key is decoded again and an
    // absent one is never touched. It also makes the error returned the earliest one in the text.
    for (size_t i = 0; i < n.keys.size(); ++i) {
      const std::string& key = n.keys[i];
      const Node& value = n.items[i];
      const Field* found = nullptr;
      for (const Field& f : fields) {
        if (f.name == key) {
          found = &f;
          break;
        }
      }
      // Folding is tried only when no name equals the key as written; NAME then becomes name.
      if (found == nullptr) {
        std::string folded = Fold(key);
        for (const Field& f : fields) {
          if (f.name == folded) {
            found = &f;
            break;
          }
        }
      }
      if (found == nullptr) {
        error_ = fmt::format("unknown field {}", text::Quote(key));
        return false;
      }
      if (!found->decode(value)) return false;
    }
    return true;
  }

  bool CronEntry(const Node& n, config::CronEntry& e) {
    return Object(n, "cron", {
        {"name", [&](const Node& v) { return Text(v, e.Name, "cron.name"); }},
        {"schedule", [&](const Node& v) { return Text(v, e.Schedule, "cron.schedule"); }},
        {"command", [&](const Node& v) { return Text(v, e.Command, "cron.command"); }},
    });
  }

  bool ConfigFile(const Node& n, config::ConfigFile& f) {
    return Object(n, "config_files", {
        {"path", [&](const Node& v) { return Text(v, f.Path, "config_files.path"); }},
        {"required_keys", [&](const Node& v) {
           return List(v, f.RequiredKeys, "config_files.required_keys",
                       [&](const Node& k, std::string& out) {
                         return Text(k, out, "config_files.required_keys");
                       });
         }},
    });
  }

  bool Database(const Node& n, config::Database& d) {
    return Object(n, "database", {
        {"mysql", [&](const Node& v) { return Boolean(v, d.MySQL, "database.mysql"); }},
        {"name", [&](const Node& v) { return Text(v, d.Name, "database.name"); }},
        {"port", [&](const Node& v) { return Integer(v, d.Port, "database.port"); }},
    });
  }

  bool Request(const Node& n, config::Request& r) {
    return Object(n, "test.requests", {
        {"path", [&](const Node& v) { return Text(v, r.Path, "test.requests.path"); }},
        {"status", [&](const Node& v) { return Integer(v, r.Status, "test.requests.status"); }},
        {"contains",
         [&](const Node& v) { return Text(v, r.Contains, "test.requests.contains"); }},
    });
  }

  bool Test(const Node& n, std::optional<config::Test>& t) {
    // Handled here and not left to Object, which would accept null without clearing t.
    if (n.kind == Node::Kind::kNull) {
      t.reset();
      return true;
    }
    if (n.kind != Node::Kind::kObject) return Mismatch("test", "an object", n);
    // An object from an earlier test key is kept and read over. The value must exist before Object
    // runs, since the decoder below writes through t; {} therefore still leaves an empty test
    // object.
    if (!t) t.emplace();
    return Object(n, "test", {
        {"requests", [&](const Node& v) {
           return List(v, t->Requests, "test.requests",
                       [&](const Node& r, config::Request& out) { return Request(r, out); });
         }},
    });
  }

  bool Settings(const Node& n, Config& c) {
    // The decoders made here are called after the helper has returned, so path is copied, while
    // field refers to the Config member itself, which lasts through the Object call.
    auto text = [&](std::string& field, std::string_view path) -> Decode {
      return [this, &field, path](const Node& v) { return Text(v, field, path); };
    };
    auto integer = [&](std::int64_t& field, std::string_view path) -> Decode {
      return [this, &field, path](const Node& v) { return Integer(v, field, path); };
    };
    return Object(n, "", {
        {"version", integer(c.Version, "version")},
        {"name", text(c.Name, "name")},
        {"image", text(c.Image, "image")},
        {"public_dir", text(c.PublicDir, "public_dir")},
        {"mode", text(c.Mode, "mode")},
        {"build_script", text(c.BuildScript, "build_script")},
        {"deployments", text(c.Deployments, "deployments")},
        {"health_check", text(c.HealthCheck, "health_check")},
        {"cron", [&](const Node& v) {
           return List(v, c.Cron, "cron",
                       [&](const Node& e, config::CronEntry& out) { return CronEntry(e, out); });
         }},
        {"writable", [&](const Node& v) {
           return List(v, c.Writable, "writable", [&](const Node& w, std::string& out) {
             return Text(w, out, "writable");
           });
         }},
        {"config_files", [&](const Node& v) {
           return List(v, c.ConfigFiles, "config_files",
                       [&](const Node& f, config::ConfigFile& out) { return ConfigFile(f, out); });
         }},
        {"environment", text(c.Environment, "environment")},
        {"server_name", text(c.ServerName, "server_name")},
        {"time_zone", text(c.TimeZone, "time_zone")},
        {"http_port", integer(c.HTTPPort, "http_port")},
        {"database", [&](const Node& v) { return Database(v, c.Database); }},
        {"sign_in", text(c.SignIn, "sign_in")},
        {"fake_user", text(c.FakeUser, "fake_user")},
        {"test", [&](const Node& v) { return Test(v, c.Test); }},
    });
  }

 private:
  std::string error_;
};

}  // namespace

Result<Config> DecodeSettings(std::string_view data) {
  auto prepared = PrepareJSONText(data);
  if (!prepared) return Fail(prepared.error());
  Node root;
  TreeBuilder builder(root);
  // Not strict, so the parse ends after the first value: {} followed by other text succeeds.
  bool ok = nlohmann::json::sax_parse(prepared->begin(), prepared->end(), &builder,
                                      nlohmann::json::input_format_t::json,
                                      /*strict=*/false);
  if (!ok) {
    // Depth is checked first because a refused level leaves syntax_error empty.
    if (builder.too_deep()) return Fail("exceeded max depth");
    // The parser's wording for text that stops too soon, such as {"version":, is replaced by a
    // shorter one.
    if (builder.syntax_error().find("unexpected end of input") != std::string::npos) {
      return Fail("unexpected EOF");
    }
    return Fail(builder.syntax_error());
  }
  // ApplyDefaults is not called here: a field the text does not name keeps what a fresh Config
  // holds.
  Config config;
  Mapper mapper;
  if (!mapper.Settings(root, config)) return Fail(mapper.error());
  return config;
}

}  // namespace vantle::config
