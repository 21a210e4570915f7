// One outcome for a unit of work, and the outcome of a unit of several
// pieces.
#include "core/outcome.h"

#include <gtest/gtest.h>

namespace kelpie {
namespace {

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
