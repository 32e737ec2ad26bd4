// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <vector>

#include "Kestrune/relay/RelayTagGenerator.h"

namespace kestrune {
namespace {

TEST(RelayTagGenerator, TagsHaveSevenDigits) {
  RelayTagGenerator tags;
  for (int i = 0; i < 10000; ++i) {
    std::int32_t tag = tags.Draw();
    ASSERT_GE(tag, 1000000);
    ASSERT_LE(tag, 9999999);
  }
}

TEST(RelayTagGenerator, EachGeneratorDrawsItsOwnSequence) {
  RelayTagGenerator first;
  RelayTagGenerator second;
  std::vector<std::int32_t> a, b;
  for (int i = 0; i < 4; ++i) {
    a.push_back(first.Draw());
    b.push_back(second.Draw());
  }
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrune
