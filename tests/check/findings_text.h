#pragma once

#include <string>
#include <vector>

#include "check/check.h"

namespace vantle::check {

// A finding as one readable text, "id [status] title" and its fix lines each
// on a line of its own, so that a whole list compares in one assertion and
// a mismatch shows plainly.
inline std::string Text(const Finding& finding) {
  std::string out = finding.ID + " [" + std::string(StatusText(finding.Status)) + "] " + finding.Title;
  for (const std::string& line : finding.Fix) out += "\n" + line;
  return out;
}

inline std::vector<std::string> Texts(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& finding : findings) out.push_back(Text(finding));
  return out;
}

}  // namespace vantle::check
