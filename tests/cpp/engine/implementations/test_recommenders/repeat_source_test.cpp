#include "engine/implementations/test_recommenders/repeat_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {
namespace {

using Columns = std::vector<std::string>;
using Positions = std::vector<std::size_t>;

const Columns kRatio{"age", "income", "region", "income_per_year"};
const Columns kLoans{"age", "income", "region"};

TEST(RepeatSource, ATableIsJudgedOverTheColumnsItsRowsKeptFromTheirSource) {
  struct Case {
    const char* what;
    Columns columns;
    std::size_t rows;
    bool library_slice;
    std::vector<SourceTable> parents;
    std::optional<Positions> judged;
  };
  const Case cases[] = {
      {"a ratio worked out beside its parent's rows", kRatio, 569, false, {{kLoans, 569}}, Positions{0, 1, 2}},
      {"a table read, of no parent", kLoans, 2400, false, {}, Positions{0, 1, 2}},
      {"a library's fold", kRatio, 1136, true, {}, std::nullopt},
      {"fewer rows than its parent: a filter", kRatio, 500, false, {{kLoans, 569}}, Positions{0, 1, 2, 3}},
      {"more rows than its parent: a merge or a concat", kRatio, 700, false, {{kLoans, 569}}, Positions{0, 1, 2, 3}},
      {"two parents", kRatio, 569, false, {{kLoans, 569}, {{"income_per_year"}, 569}}, Positions{0, 1, 2, 3}},
      {"a parent sharing no column", kRatio, 569, false, {{{"sale_id"}, 569}}, Positions{0, 1, 2, 3}},
      {"a subset of its parent's columns", {"income", "age"}, 569, false, {{kLoans, 569}}, Positions{0, 1}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(repeat_judged_columns(c.columns, c.rows, c.library_slice, c.parents), c.judged) << c.what;
}

}  // namespace
}  // namespace pellar::engine::implementations::test_recommenders
