#include "engine/implementations/test_recommenders/repeat_source.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::test_recommenders {
namespace {

using Columns = std::vector<std::string>;
using Positions = std::vector<std::size_t>;

const Columns kRatio{"age", "income", "region", "income_per_year"};
const Columns kLoans{"age", "income", "region"};

SourceTable source(Columns columns, std::size_t rows, std::vector<SourceTable> parents = {}) {
  return {std::move(columns), rows, std::move(parents)};
}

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
      {"a ratio worked out beside its parent's rows", kRatio, 569, false, {source(kLoans, 569)}, Positions{0, 1, 2}},
      {"a table read, of no parent", kLoans, 2400, false, {}, Positions{0, 1, 2}},
      {"a library's fold", kRatio, 1136, true, {}, std::nullopt},
      {"fewer rows than its parent: a filter", kRatio, 500, false, {source(kLoans, 569)}, Positions{0, 1, 2, 3}},
      {"more rows than its parent: a merge or a concat",
       kRatio,
       700,
       false,
       {source(kLoans, 569)},
       Positions{0, 1, 2, 3}},
      {"two parents",
       kRatio,
       569,
       false,
       {source(kLoans, 569), source({"income_per_year"}, 569)},
       Positions{0, 1, 2, 3}},
      {"a parent sharing no column", kRatio, 569, false, {source({"sale_id"}, 569)}, Positions{0, 1, 2, 3}},
      {"a subset of its parent's columns", {"income", "age"}, 569, false, {source(kLoans, 569)}, Positions{0, 1}},
      // The model's columns picked from a table that put a score worked out from two columns
      // beside the rows of the table before it: the score is left out there too.
      {"columns picked after a score was worked out",
       {"age", "income", "score"},
       569,
       false,
       {source({"age", "income", "region", "score"}, 569, {source(kLoans, 569, {source(kLoans, 600)})})},
       Positions{0, 1}},
      {"a line ending in a table of other names",
       {"age", "income", "score"},
       569,
       false,
       {source({"age", "income", "score"}, 569, {source({"person.age", "loan.income"}, 569)})},
       Positions{0, 1, 2}},
      {"a line broken by a filter",
       {"age", "income", "score"},
       569,
       false,
       {source({"age", "income", "score"}, 569, {source(kLoans, 600)})},
       Positions{0, 1, 2}},
      // The training rows split from the model's columns, picked from a table that put the
      // score beside the rows of a filter of the table read.
      {"a split of columns picked after a score was worked out",
       {"age", "income", "score"},
       426,
       false,
       {source({"age", "income", "score"}, 569,
               {source({"age", "income", "region", "score"}, 569, {source(kLoans, 569, {source(kLoans, 600)})})})},
       Positions{0, 1}},
      // The training rows and their labels split together: the rows come from the table that
      // holds their columns.
      {"a split beside its labels",
       {"age", "income", "score"},
       426,
       false,
       {source({"age", "income", "score"}, 569,
               {source({"age", "income", "region", "score"}, 569, {source(kLoans, 569)})}),
        source({"defaulted"}, 569)},
       Positions{0, 1}},
      // As a script's split leaves it: the model's columns and the table they were picked
      // from (which holds the labels) both hold the split's columns; both lines drop the score.
      {"a split of the model's columns beside the table of its labels",
       {"age", "income", "score"},
       426,
       false,
       {source({"age", "region", "income", "score", "defaulted"}, 569, {source(kLoans, 569, {source(kLoans, 600)})}),
        source({"age", "income", "score"}, 569,
               {source({"age", "region", "income", "score", "defaulted"}, 569, {source(kLoans, 569)})})},
       Positions{0, 1}},
      // Two tables that hold its columns, one of them with a score worked out: the score is
      // kept, as the line of the other keeps it.
      {"a filter of two tables that hold its columns",
       {"age", "income", "score"},
       426,
       false,
       {source({"age", "income", "score"}, 569, {source(kLoans, 569)}), source({"age", "income", "score"}, 600)},
       Positions{0, 1, 2}},
      // Fewer rows with columns of their own names: an aggregate, whose rows are not its parent's.
      {"an aggregate of new columns",
       {"region", "mean_score"},
       4,
       false,
       {source({"region", "score"}, 569, {source(kLoans, 569)})},
       Positions{0, 1}},
      // An aggregate that keeps its columns' names reads as some of its parent's rows: it is
      // judged over its groups' keys, distinct there, so its repeats are not left to chance.
      {"an aggregate keeping its columns' names",
       {"region", "score"},
       4,
       false,
       {source({"region", "score"}, 569, {source(kLoans, 569)})},
       Positions{0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(repeat_judged_columns(c.columns, c.rows, c.library_slice, c.parents), c.judged) << c.what;
}

}  // namespace
}  // namespace pellar::engine::implementations::test_recommenders
