#include "host/common/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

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

// Only a plain number from 1 to the bound is taken from the environment; anything else leaves
// the waits as they were.
TEST_F(ClockScale, EnvironmentScaleIsBounded) {
  struct {
    const char* text;  // nullptr: unset
    double want;
  } cases[] = {{"20", 20},    {"1000", 1000}, {"1", 1},    {"1001", 7}, {"inf", 7},
               {"1e-300", 7}, {"0", 7},       {"-5", 7},   {"nan", 7},  {"abc", 7},
               {"20x", 7},    {"", 7},        {nullptr, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    setScale(7);
    if (c.text) {
      ::setenv("QUORVEX_TEST_TIME_SCALE", c.text, 1);
    } else {
      ::unsetenv("QUORVEX_TEST_TIME_SCALE");
    }
    useEnvironmentScale();
    EXPECT_EQ(scale(), c.want);
  }
  ::unsetenv("QUORVEX_TEST_TIME_SCALE");
}

TEST(Clock, NowIsMonotonic) {
  auto a = now();
  auto b = now();
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace quorvex::clock
