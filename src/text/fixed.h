#pragma once

#include <string>

namespace vantle::text {

// value with a fixed number of decimals (%.0f, %.1f), rounded to the nearest
// representable result with exact halves going to the even neighbour:
// 0.5 gives "0", 1.5 gives "2", 2.5 gives "2".
std::string Fixed(double value, int decimals);

}  // namespace vantle::text
