#include "engine/implementations/test_recommenders/drift_pairs.hpp"

#include <gtest/gtest.h>

namespace pellar::engine::implementations::test_recommenders {
namespace {

TEST(DriftPairs, ATableCutToTheKnownValuesHoldsPresentCellsOnly) {
  struct Case {
    ColumnPair pair;
    bool present_only;
    const char* what;
  };
  const Case cases[] = {
      {{false, true, true, true}, true, "the rows of the unknown labels dropped"},
      {{true, true, true, true}, false, "the table keeps some missing cells"},
      {{false, false, true, true}, false, "the ancestor holds no missing cell"},
      {{false, true, true, false}, false, "the missing cells filled in (or values changed)"},
      {{false, true, false, true}, false, "rows of its own (a concat, a merge)"},
  };
  for (const Case& one : cases) EXPECT_EQ(holds_present_cells_only(one.pair), one.present_only) << one.what;
}

}  // namespace
}  // namespace pellar::engine::implementations::test_recommenders
