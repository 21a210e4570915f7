// One outcome for a unit of work, and the 0/1 result the older interfaces
// give for it.
#include "core/outcome.h"

#include <gtest/gtest.h>

namespace kelpie {
namespace {

TEST(Outcome, ResultCodeIsZeroOnlyForDone) {
  EXPECT_EQ(ResultCode(Outcome::kDone), 0);
  EXPECT_EQ(ResultCode(Outcome::kTryAgainLater), 1);
  EXPECT_EQ(ResultCode(Outcome::kSetAside), 1);
  EXPECT_EQ(ResultCode(Outcome::kRefused), 1);
}

TEST(Outcome, ThePieceThatKeepsMostOfTheInputDecides) {
  struct Case {
    Outcome a, b, combined;
  };
  const Case cases[] = {
      {Outcome::kDone, Outcome::kDone, Outcome::kDone},
      {Outcome::kDone, Outcome::kRefused, Outcome::kRefused},
      {Outcome::kRefused, Outcome::kSetAside, Outcome::kSetAside},
      {Outcome::kSetAside, Outcome::kTryAgainLater, Outcome::kTryAgainLater},
      {Outcome::kTryAgainLater, Outcome::kDone, Outcome::kTryAgainLater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CombineOutcomes(c.a, c.b), c.combined)
        << OutcomeName(c.a) << " + " << OutcomeName(c.b);
    EXPECT_EQ(CombineOutcomes(c.b, c.a), c.combined)
        << OutcomeName(c.b) << " + " << OutcomeName(c.a);
  }
}

}  // namespace
}  // namespace kelpie
