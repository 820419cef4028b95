/*
 * Sends the word after image to its handler, by name or alias, with the remaining arguments.
 * Completion reads the same table, but the usage text and the unknown-command message spell the
 * names out and must be changed along with a row.
 */
#include "cli/image/handlers.h"

#include <array>

#include "cli/image/image.h"
#include "text/quote.h"

namespace vantle::cli {
namespace {

void printImageUsage(const App& a) {
  (void)a.Stderr->Write(
      "Usage: vantle image list [--json]\n"
      "       vantle image get [tag] [--file x.tar] [--git] [--https] [--keep] [--force]\n"
      "       vantle image verify [tag] [--file x.tar]\n"
      "\n"
      "The tag defaults to the image in vantle.json, or Vantle's newest Morvale image.\n");
}

}  // namespace

std::span<const ImageCommand> imageCommands() {
  static constexpr std::array<ImageCommand, 3> kCommands = {{
      {"list", "ls", "Morvale's images here, compared with the catalog", imageList},
      {"get", "pull", "download an image and check that it is Morvale's", imageGet},
      {"verify", "", "check an image here, or a downloaded tar, against the catalog", imageVerify},
  }};
  return kCommands;
}

int cmdImage(App& a, const std::vector<std::string>& args) {
  // No word at all prints the same usage as a request for help, but ends with a failing code.
  if (args.empty()) {
    printImageUsage(a);
    return kExitCannotRun;
  }
  const std::string& word = args.front();
  if (word == "-h" || word == "--help" || word == "help") {
    printImageUsage(a);
    return kExitPass;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  for (const ImageCommand& c : imageCommands()) {
    // The empty test keeps an empty word from matching a row that has no alias.
    if (word == c.name || (!c.alias.empty() && word == c.alias)) return c.handler(a, rest);
  }
  return a.usageError("unknown image command {} (list, get or verify)", text::Quote(word));
}

}  // namespace vantle::cli
