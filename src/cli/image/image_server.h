#pragma once

#include <string>
#include <string_view>

#include "catalog/catalog.h"

namespace vantle::cli {

// text escaped as one segment of a URL path: everything but letters, digits,
// "-", ".", "_", "~" and the sub-delimiters a segment may hold ("$&+:=@")
// becomes %XX, so a project's "/" is %2F.
std::string escapePathSegment(std::string_view text);

// text escaped as a query value: like a path segment, but "+", "&", "=",
// "$", ":" and "@" are escaped too and a blank becomes "+".
std::string escapeQueryValue(std::string_view text);

// The address of the tar's raw file on the image server at base:
// <base>/api/v4/projects/<project>/repository/files/<path>/raw?ref=<ref>&lfs=true.
std::string rawFileURL(std::string_view base, const catalog::Tar& tar);

// "404 Not Found": a status and its standard reason, as servers word it.
std::string statusLine(int status);

}  // namespace vantle::cli
