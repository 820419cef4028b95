/*
 * Lists the catalog's images, each with what the local container engine holds under its tag, as
 * styled text or as one JSON document. imageList looks for an engine once, then builds a row per
 * image in catalog order, asking for a local id only while an engine runs. The finished rows go to
 * toJSON or to printRow, so both forms show the same facts. Having no engine is no failure: the
 * rows are still listed, and the text form ends with kExitPass.
 */
#include <fmt/format.h>

#include "cli/image/image.h"

namespace vantle::cli {
namespace {

// One line of image list, also its JSON form.
struct imageRow {
  std::string Tag;
  std::string PHP;
  std::string ImageID;
  // 0 when the catalog has no tar for the image; toJSON and printRow both read it that way.
  int64_t TarSize = 0;
  std::string Fallback;
  // Empty when the engine gave no id for the tag, and also when no engine was there to ask; the
  // row alone does not tell these apart.
  std::string Local;
  bool Matches = false;
};

// Optional facts are left out, not written as empty: an image without a tar has no "tar_size" key.
// A reader can count on "tag" and "matches" alone.
nlohmann::ordered_json toJSON(const imageRow& row) {
  nlohmann::ordered_json out;
  out["tag"] = row.Tag;
  if (!row.PHP.empty()) out["php"] = row.PHP;
  if (!row.ImageID.empty()) out["image_id"] = row.ImageID;
  if (row.TarSize != 0) out["tar_size"] = row.TarSize;
  if (!row.Fallback.empty()) out["fallback"] = row.Fallback;
  if (!row.Local.empty()) out["local_id"] = row.Local;
  out["matches"] = row.Matches;
  return out;
}

// The order of the tests carries meaning: the second is reached only when the ids did not match,
// and the third only when the catalog has no id to compare with.
void printRow(term::Printer& p, const imageRow& row) {
  // Padded before Bold is applied, so that what Bold adds does not count towards the 26 columns.
  std::string tag = p.Bold(fmt::format("{:<26}", row.Tag));
  if (row.Matches) {
    p.Line(term::KindOK, fmt::format("{} here, {} {}", tag, p.Green("matches Morvale"),
                                     p.Dim(fmt::format("({})", catalog::ShortID(row.Local)))));
  } else if (!row.Local.empty() && !row.ImageID.empty()) {
    p.Line(term::KindWarn, tag + " here, but not the build Morvale runs " + p.Dim("(vantle image get replaces it)"));
  } else if (!row.Local.empty()) {
    p.Line(term::KindInfo,
           fmt::format("{} here {}", tag,
                       p.Dim(fmt::format("({}; Vantle has no id to check it against)", catalog::ShortID(row.Local)))));
  } else if (row.TarSize != 0) {
    p.Line(term::KindInfo,
           tag + " " + p.Dim(fmt::format("not here; vantle image get downloads it ({})", term::Size(row.TarSize))));
  } else {
    p.Line(term::KindInfo, tag + " " + p.Dim("not here; Vantle has only its stand-in (vantle up --fallback)"));
  }
}

}  // namespace

int imageList(App& a, const std::vector<std::string>& args) {
  auto flags = a.newFlags("image list", "image list [--json]");
  bool& json = flags->Bool("json", false, "print JSON (the stable contract)");
  if (auto parsed = parse(*flags, args); !parsed.ok) return parsed.code;

  const engine::Context ctx = engine::Context::Background();
  auto [bin, running] = engineBin(a, ctx);
  const catalog::Catalog c = a.Catalog();
  std::vector<imageRow> rows;
  for (const auto& image : c.Images) {
    imageRow row{image.Tag, image.PHP, image.ImageID, image.Tar ? image.Tar->Size : 0, image.Fallback, "", false};
    if (running) {
      row.Local = localID(a, ctx, bin, image.Tag);
      row.Matches = image.Matches(row.Local);
    }
    rows.push_back(std::move(row));
  }

  if (json) {
    nlohmann::ordered_json doc;
    doc["engine_running"] = running;
    // Set as an array up front, so that an empty catalog gives [] and not a missing key.
    doc["images"] = nlohmann::ordered_json::array();
    for (const auto& row : rows) doc["images"].push_back(toJSON(row));
    return a.writeJSON(doc);
  }

  auto p = a.printer();
  p->Title("image list", "the Morvale images Vantle knows");
  for (const auto& row : rows) printRow(*p, row);
  if (!running) {
    p->Println("");
    p->Println("  " + p->Dim("No container engine is running, so Vantle could not look for them. vantle check says more."));
  }
  p->Println("");
  return kExitPass;
}

}  // namespace vantle::cli
