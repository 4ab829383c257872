/*
 * Checks that halvane::Result holds either a value or the message given to halvane::fail, that a
 * move-only value can be taken out of an rvalue result, and that a default-constructed
 * Result<void> tests true.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

halvane::Result<int> half(int n) {
  if (n % 2 != 0) return halvane::fail("odd: " + std::to_string(n));
  return n / 2;
}

TEST(Result, CarriesEitherTheValueOrTheError) {
  auto even = half(8);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, 4);

  auto odd = half(7);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd: 7");
}

TEST(Result, MovesOnlyValuesOut) {
  halvane::Result<std::unique_ptr<int>> boxed(std::make_unique<int>(5));
  std::unique_ptr<int> taken = std::move(boxed).value();
  EXPECT_EQ(*taken, 5);
}

TEST(Result, VoidResultReportsFailure) {
  halvane::Result<void> ok;
  EXPECT_TRUE(ok);
  halvane::Result<void> failed = halvane::fail("no");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no");
}

}  // namespace
