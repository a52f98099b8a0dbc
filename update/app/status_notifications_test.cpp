// The percentages the panel is given for the engines' progress reports.
#include <gtest/gtest.h>

#include "update/app/status_notifications.h"

namespace update {
namespace {

TEST(ProgressPercent, PeerToPeerCountsAreReducedBeforeTheyAreMultiplied) {
  constexpr std::int64_t kGB = 1024LL * 1024 * 1024;
  struct Case {
    std::int64_t received, total;
    std::optional<int> percent;
  } cases[] = {
      {5 * kGB, 10 * kGB, 50},   // the product of the raw counts would overflow
      {INT64_MAX / 2, INT64_MAX, 49},
      {1, 3, 33},
      {10240, 10240, 100},
      {0, 0, std::nullopt},      // a total of 0 changes nothing
      {5, -1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.received << " of " << c.total);
    EXPECT_EQ(P2PPercent(c.received, c.total), c.percent);
  }
}

TEST(ProgressPercent, CopiedFilesAreAPercentageOfAllAndAllIsAHundred) {
  EXPECT_EQ(SimplePercent(3, 1), 33);
  EXPECT_EQ(SimplePercent(7, 7), 100);
  EXPECT_EQ(SimplePercent(200, 199), 99);
  EXPECT_EQ(SimplePercent(0, 0), std::nullopt);
}

TEST(ProgressPercent, SegmentReportsOfOnePercentAreNotShownAndNoneAbove99) {
  EXPECT_EQ(SegmentPercentToShow(0), std::nullopt);
  EXPECT_EQ(SegmentPercentToShow(1), std::nullopt);
  EXPECT_EQ(SegmentPercentToShow(2), 2);
  EXPECT_EQ(SegmentPercentToShow(100), 99);
}

}  // namespace
}  // namespace update
