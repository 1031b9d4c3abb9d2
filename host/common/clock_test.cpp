#include "host/common/clock.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorvex::clock {
namespace {

using namespace std::chrono_literals;

class ClockScale : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = scale(); }
  void TearDown() override { setScale(saved_); }
  double saved_ = 1;
};

TEST_F(ClockScale, DivisorShortensDurations) {
  setScale(1);
  EXPECT_EQ(scaled(30s), duration(30s));
  setScale(100);
  EXPECT_EQ(scale(), 100);
  EXPECT_EQ(scaled(30s), duration(300ms));
  EXPECT_EQ(scaled(1ms), duration(10us));
  setScale(0.5);
  EXPECT_EQ(scaled(1s), duration(2s));
}

TEST_F(ClockScale, NonPositiveDivisorMeansNoScaling) {
  setScale(0);
  EXPECT_EQ(scale(), 1);
  setScale(-3);
  EXPECT_EQ(scaled(5s), duration(5s));
}

TEST(Clock, NowIsMonotonic) {
  auto a = now();
  auto b = now();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace quorvex::clock
