#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace vantle::catalog {

// A downloadable tar of an image, as the engine's image save writes it.
struct Tar {
  std::string Host;     // the image server
  std::string Project;  // group path, slash, project name
  std::string Ref;      // branch or tag holding the file
  std::string Path;     // the file's path inside the project
  std::string SHA256;   // of the whole file: 64 lower-case hex digits
  int64_t Size = 0;     // in bytes
};

// One Morvale image tag and what proves, fetches or replaces it.
struct Image {
  std::string Tag;            // as written in vantle.json: "morvale/php-apache:8.5r3"
  std::string Line;           // the PHP line, "8.5"
  std::string ImageID;        // "sha256:..." as the engine reports it, or ""
  std::string ConfigID;       // the configuration digest some engines report instead, or ""
  std::string Platform;       // "linux/amd64"
  std::string PHP;            // exact PHP version inside
  std::string MorvaleCommit;  // commit of Morvale's repository it was built from
  std::string Notes;          // for people
  std::optional<catalog::Tar> Tar;  // absent when no download is published
  std::string Fallback;       // pinned public PHP image standing in for it, or ""

  // Whether id (as the engine reports it) is this image's id or config id.
  // An empty id matches nothing.
  bool Matches(std::string_view id) const;
};

// What FallbackFor found: the reference and its PHP line, or an error saying
// which lines have one (Line is then still the line that was looked for).
struct Fallback {
  std::string Reference;
  std::string Line;
  std::optional<Error> Err;
};

// The program's list of Morvale's images, in document order.
struct Catalog {
  int Version = 0;
  std::vector<Image> Images;

  // The first image whose Tag equals tag up to its first "@" (exactly,
  // case-sensitive), or nothing.
  std::optional<Image> Find(std::string_view tag) const;
  // The fallback of the image tagged reference, else the first fallback of
  // the reference's PHP line, else an error naming the lines that have one.
  Fallback FallbackFor(std::string_view reference) const;
  // The PHP lines that have a fallback, without repeats, in descending text
  // order ("8.5", "8.4").
  std::vector<std::string> Lines() const;
};

// The catalog compiled into the program. A document that does not decode
// gives "Vantle's image catalog is broken (a bug; please report it): <why>".
// Throws assets::MissingAsset when the build has no catalog at all.
vantle::Result<Catalog> Load();

// Load's decoding, for any document: unknown keys are ignored, key names
// match without regard to case, a value of the wrong type is an error.
vantle::Result<Catalog> LoadFrom(std::string_view document);

// Whether a decoded catalog is one Vantle can work with: version 1, at least
// one image, every tag present and listed once, every line a PHP line, ids
// in the engine's sha256 form, every tar complete with a hex digest and a
// size. The first problem found, with where it is.
Status Check(const Catalog& catalog);

// The environment variable naming a catalog file that replaces the built-in
// one, so a platform team can publish an image or a mirror without a release.
inline constexpr std::string_view kCatalogVariable = "VANTLE_CATALOG";

// The catalog in a file of the built-in format, decoded and checked as
// strictly as the built-in one. Errors name the variable, the file and the
// problem: "VANTLE_CATALOG names <file>, which cannot be read: <why>" or
// "..., which is not a valid image catalog: <problem>".
vantle::Result<Catalog> LoadFile(const std::filesystem::path& file);

// Thrown by a Loader when the catalog in use is broken: the embedded one (a
// fault of the build) or the file VANTLE_CATALOG names.
class BrokenCatalog : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Load's catalog; throws BrokenCatalog (or assets::MissingAsset) when there is none.
Catalog MustLoad();

// How the command layer obtains the catalog; MustLoad in the program, any
// catalog in tests. Called for every use, never cached.
using Loader = std::function<Catalog()>;

// The loader for the value of VANTLE_CATALOG: MustLoad when it is empty,
// else one that reads the file on every call and throws BrokenCatalog with
// LoadFile's message when it cannot.
Loader ChooseLoader(std::string_view file);

// The PHP line in a reference: the first ":<digits>.<digits>", without the
// colon ("php:8.5.12-apache" gives "8.5"), or "".
std::string LineOf(std::string_view reference);

// id without surrounding white space and a leading "sha256:".
std::string bareID(std::string_view id);

// The form image ids are shown in: without a leading "sha256:", at most 12
// characters ("950dcf67937a").
std::string ShortID(std::string_view id);

}  // namespace vantle::catalog
