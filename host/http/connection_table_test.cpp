#include "host/http/connection_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvex::http {
namespace {

// Each case opens connections (positive descriptors) and closes them (negative ones) in order;
// after each close, whether it ended a burst of at least three connections open at once.
struct burstCase {
  const char* name;
  std::vector<int> steps;
  std::vector<bool> burstEnds;  // one per close
};

TEST(ConnectionTable, ReportsTheEndOfABurstOnceWhenTheLastConnectionCloses) {
  const burstCase cases[] = {
      {"belowTheBurst", {1, 2, -1, -2}, {false, false}},
      {"aBurst", {1, 2, 3, -2, -1, -3}, {false, false, true}},
      {"reportedOnce", {1, 2, 3, -1, -2, -3, 4, -4}, {false, false, true, false}},
      {"notYetEmpty", {1, 2, 3, -1, -2, 4, -3, -4}, {false, false, false, true}},
      {"peakCountsNotTotal", {1, -1, 2, -2, 3, -3}, {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connectionTable t;
    std::vector<bool> ends;
    for (int step : c.steps) {
      if (step > 0) {
        ASSERT_EQ(t.opened(step, 10), admission::open);
      } else {
        ends.push_back(t.closed(-step, 3));
      }
    }
    EXPECT_EQ(ends, c.burstEnds);
  }
}

}  // namespace
}  // namespace quorvex::http
