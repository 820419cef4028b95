/*
 * Matches the whole text against one pattern, compiled on first use.
 */
#include "config/name.h"

#include <re2/re2.h>

namespace vantle::config {

bool ValidName(std::string_view text) {
  static const RE2 pattern("[a-z0-9][a-z0-9_-]{0,62}");
  return RE2::FullMatch(text, pattern);
}

}  // namespace vantle::config
