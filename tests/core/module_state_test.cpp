#include <gtest/gtest.h>

#include <string>

#include "core/module_state.h"

namespace kelpie {
namespace {

struct Counter {
  int value = 0;
};
struct Names {
  std::string first;
};

// Each type has one instance per context, made value-initialised on the
// first Get; Find sees it only then; a moved context keeps the instances.
TEST(ModuleStates, OneInstanceOfEachTypePerContext) {
  ModuleStates states;
  EXPECT_EQ(states.Find<Counter>(), nullptr);
  Counter& counter = states.Get<Counter>();
  EXPECT_EQ(counter.value, 0);
  counter.value = 7;
  states.Get<Names>().first = "ann";
  EXPECT_EQ(&states.Get<Counter>(), &counter);
  EXPECT_EQ(states.Find<Counter>(), &counter);
  EXPECT_EQ(states.Get<Names>().first, "ann");

  ModuleStates moved(std::move(states));
  EXPECT_EQ(moved.Find<Counter>(), &counter);
  EXPECT_EQ(moved.Get<Counter>().value, 7);

  ModuleStates fresh;
  EXPECT_EQ(fresh.Find<Counter>(), nullptr);
  EXPECT_EQ(fresh.Get<Counter>().value, 0);
}

}  // namespace
}  // namespace kelpie
