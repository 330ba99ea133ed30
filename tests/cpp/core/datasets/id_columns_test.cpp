/*
 * Checks which columns of a dataset are taken as ids, when a column repeated by copied rows still
 * counts as one, and what the user is then told. The first two tests run lists of labelled cases
 * and print the label on failure; the last looks for fixed pieces of the message.
 */
#include "core/datasets/id_columns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

struct IdCase {
  const char* what;
  std::vector<IdColumnCandidate> columns;
  std::vector<std::size_t> taken;
};

// A candidate is taken only when both of its flags are true, so {false, true} stays. {id, id}
// gives nothing because no column would be left, while {id, named_id} gives {0} since column 1
// remains.
TEST(ColumnsTakenAsIds, TakesUndecidedIdentifyingColumnsUnlessEveryColumnWouldGo) {
  const IdColumnCandidate id{true, true};
  const IdColumnCandidate feature{true, false};
  const IdColumnCandidate named_id{false, true};
  const IdColumnCandidate named{false, false};
  const std::vector<IdCase> cases = {
      {"one id among features", {feature, id, feature}, {1}},
      {"two ids keep column order", {id, feature, id}, {0, 2}},
      {"a named column is never taken", {named_id, feature}, {}},
      {"no identifying column", {feature, named}, {}},
      {"every column identifies: none taken", {id, id}, {}},
      {"the only column identifies: none taken", {id}, {}},
      {"a named identifying column keeps the others ids", {id, named_id}, {0}},
      {"no columns", {}, {}},
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(columns_taken_as_ids(c.columns), c.taken) << c.what;
  }
}

struct CopiedCase {
  const char* what;
  std::int64_t rows, present, distinct, distinct_rows;
  bool identifies;
};

// The cases need an id on each row, as many distinct ids as distinct rows, and at least one copy
// but fewer than half the rows. 21 rows with 11 distinct have 10 copies, below 10.5, so the rule
// holds; 20 rows with 10 distinct reach exactly half and it fails.
TEST(IdentifiesCopiedRecords, OnlyCopiesOfWholeRowsRepeatTheId) {
  const std::vector<CopiedCase> cases = {
      {"fifteen records written twice", 3015, 3015, 3000, 3000, true},
      {"a value repeated on rows that differ", 3015, 3015, 2999, 3000, false},
      {"a gap leaves a record without an id", 3015, 3014, 3000, 3000, false},
      {"no copies: the distinct rule decides", 3000, 3000, 3000, 3000, false},
      {"copies are half the rows", 20, 20, 10, 10, false},
      {"copies just under half the rows", 21, 21, 11, 11, true},
      {"codes of a table of few distinct rows", 1000, 1000, 3, 3, false},
  };
  for (const CopiedCase& c : cases) {
    EXPECT_EQ(identifies_copied_records(c.rows, c.present, c.distinct, c.distinct_rows), c.identifies) << c.what;
  }
}

TEST(IdsTakenMessage, NamesEveryColumnAndTheWayToKeepIt) {
  const std::vector<std::string> shown = {"'customer_id'", "7"};
  const std::string message = ids_taken_message(shown);
  EXPECT_NE(message.find("every row holds a distinct identifier: 'customer_id', 7."), std::string::npos) << message;
  EXPECT_NE(message.find("(cat_col, cont_col)"), std::string::npos) << message;
  EXPECT_NE(message.find("(id_col, an empty list for none)"), std::string::npos) << message;
}

}  // namespace
}  // namespace pellar::core::datasets
