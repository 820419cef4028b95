/*
 * Checks the text form of a duration and that parsing it gives back the same count of nanoseconds.
 */
#include "text/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace vantle::text {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Below a second the largest fitting unit is used, with trailing zeros cut from the fraction. From
// a minute up the smaller units stay even when zero, as in 1h0m0s. The smallest int64_t has no
// positive counterpart, so its sign cannot be removed by plain negation.
TEST(Duration, FormatsEachUnitAndItsFraction) {
  struct Case {
    Duration in;
    std::string want;
  } cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1'100), "1.1\u00b5s"},
      {microseconds(2'200), "2.2ms"},
      {milliseconds(3'300), "3.3s"},
      {seconds(59), "59s"},
      {minutes(5), "5m0s"},
      {minutes(4) + seconds(5), "4m5s"},
      {minutes(4) + seconds(5) + milliseconds(1), "4m5.001s"},
      {hours(1), "1h0m0s"},
      {hours(5) + minutes(6) + seconds(7) + milliseconds(1), "5h6m7.001s"},
      {minutes(8) + nanoseconds(1), "8m0.000000001s"},
      {-milliseconds(1'500), "-1.5s"},
      {-nanoseconds(3), "-3ns"},
      {Duration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {Duration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.in.count();
}

TEST(Duration, WhatIsFormattedParsesBack) {
  // 18367.001 s is 5h6m7.001s, which mixes units with a fraction. The largest value must survive
  // to its last nanosecond, more digits than a double holds.
  for (int64_t ns : {int64_t(1), int64_t(1'100), int64_t(2'200'000), int64_t(300'000'000'000),
                     int64_t(18'367'001'000'000), std::numeric_limits<int64_t>::max()}) {
    Result<Duration> back = ParseDuration(FormatDuration(Duration(ns)));
    ASSERT_TRUE(back.has_value()) << ns;
    EXPECT_EQ(back->count(), ns);
  }
}

}  // namespace
}  // namespace vantle::text
