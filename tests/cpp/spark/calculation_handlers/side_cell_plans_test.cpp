/*
 * Checks how conditions on columns become a `CellLayout`, and how rows counted per cell are added
 * up into the answers of each condition. The clauses before the last one in a condition name its
 * node, and the last one is its side; a column's constants divide its values into numbered cells,
 * and a side is a set of those cells. The tests cover the layout, the conditions it refuses, the
 * sums over cells, and the plans' shape, which has to stay the same when constants change. `cell`
 * and `holds` give independent answers for a value's cell and for a clause, and the membership
 * tests compare the two.
 */
#include "spark/calculation_handlers/side_cell_answers.hpp"
#include "spark/calculation_handlers/drift_category_plans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace pellar::spark::calculation_handlers {
namespace {

using plans::Cell;
using plans::Expr;
using plans::Row;
using Cells = std::vector<std::int64_t>;

// Some columns serve the refusals as well: `amount` is a decimal, `flag` a boolean, and
// `pellar_bound` carries a name that the layout does not accept for a column.
const plans::ColumnTypes kTypes = {{"age", "double"},    {"visits", "long"},         {"code", "integer"},
                                   {"region", "string"}, {"joined", "date"},         {"income", "double"},
                                   {"flag", "boolean"},  {"pellar_bound", "double"}, {"amount", "decimal"}};

// All seven conditions share their first two clauses, so they form one node with seven sides.
// Features are numbered by first appearance: `age`, `region`, `visits`.
TEST(SideCellPlans, EachSideIsTheCellsItsClauseHoldsOn) {
  const std::vector<std::string> conditions = {"`age` <= 82.0 and `region` == 'north' and `age` <= 30",
                                               "`age` <= 82.0 and `region` == 'north' and `age` > 30",
                                               "`age` <= 82.0 and `region` == 'north' and `age` <= 50.5",
                                               "`age` <= 82.0 and `region` == 'north' and `age` > 50.5",
                                               "`age` <= 82.0 and `region` == 'north' and `visits` == 3",
                                               "`age` <= 82.0 and `region` == 'north' and `visits` != 3",
                                               "`age` <= 82.0 and `region` == 'north' and `region` != 'east'"};
  const std::optional<CellLayout> layout = cell_layout(conditions, kTypes);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->features.size(), 3u);
  const CellFeature& age = layout->features[0];
  EXPECT_EQ(age.name, "age");
  EXPECT_TRUE(age.ordered);
  EXPECT_EQ(age.array_type, "double");
  ASSERT_EQ(age.values.size(), 3u);  // 30, 50.5, 82 in order
  EXPECT_EQ(age.values[0].as_double(), 30.0);
  EXPECT_EQ(age.values[2].as_double(), 82.0);
  ASSERT_EQ(layout->nodes.size(), 1u);
  // The cell of an ordered feature is the number of thresholds below the value. With 30, 50.5 and
  // 82 that is 0 up to 30, 1 up to 50.5, 2 up to 82 and 3 above; a missing value is -1.
  EXPECT_EQ(layout->nodes[0].allowed[0], (Cells{0, 1, 2}));  // at or below 82: no missing value, none above
  const CellFeature& region = layout->features[1];
  EXPECT_FALSE(region.ordered);
  EXPECT_EQ(region.array_type, "string");
  EXPECT_EQ(layout->nodes[0].allowed[1], (Cells{1}));  // 'north' is its first value
  EXPECT_EQ(layout->features[2].array_type, "bigint");
  // A side's cells are not cut down to those its node allows: `age` > 30 keeps cell 3, although
  // the node stops at 82. For values that are split, cell 0 is any value not named, so `region` !=
  // 'east' is cell 0 and cell 1 ('north'), without 'east' itself at 2.
  const std::vector<Cells> sides = {{0}, {1, 2, 3}, {0, 1}, {2, 3}, {1}, {0}, {0, 1}};
  ASSERT_EQ(layout->sides.size(), sides.size());
  for (std::size_t s = 0; s < sides.size(); ++s) EXPECT_EQ(layout->sides[s].cells, sides[s]) << conditions[s];
}

// The cell of a value as the plan computes it, and the clause as the conditions read it: a
// missing value satisfies no comparison.
std::int64_t cell(const CellFeature& feature, double x) {
  // NaN plays the missing value, which gets a cell of its own and not cell 0.
  if (std::isnan(x)) return -1;
  std::int64_t out = 0;
  for (std::size_t i = 0; i < feature.values.size(); ++i) {
    const double v = feature.values[i].as_double();
    // With -1.5, 0, 2 and 7.25, the value 2.0 is in ordered cell 2, as the comparison is strict
    // and 2.0 belongs to the `<=` side. Split by values it is in cell 3, the place of its match
    // counted from 1, and 5.0 is in cell 0.
    if (feature.ordered ? v < x : v == x) {
      if (!feature.ordered) return static_cast<std::int64_t>(i) + 1;
      ++out;
    }
  }
  return out;
}

bool holds(const std::string& op, double x, double v) {
  // This has to come first: in C++ NaN != v is true, while a missing value satisfies no clause,
  // not even `!=`.
  if (std::isnan(x)) return false;
  if (op == "<=") return x <= v;
  if (op == ">") return x > v;
  if (op == "==") return x == v;
  return x != v;
}

TEST(SideCellPlans, ACellsMembershipIsTheClauseOnEveryValue) {
  const double thresholds[] = {-1.5, 0.0, 2.0, 7.25};
  // The values hit each threshold, fall between them and lie beyond both ends. The two zeros
  // compare equal and must get the same cell.
  const double values[] = {NAN, -3.0, -1.5, -1.0, -0.0, 0.0, 1.0, 2.0, 5.0, 7.25, 9.0};
  // The two kinds of clause need a layout each, since one column cannot be both cut and split in
  // the same layout.
  for (const bool ordered : {true, false}) {
    std::vector<std::string> conditions;
    std::vector<std::pair<std::string, double>> clauses;
    for (const double v : thresholds) {
      for (const char* op : ordered ? std::vector<const char*>{"<=", ">"} : std::vector<const char*>{"==", "!="}) {
        // `std::to_string` writes six decimals, which is exact for these thresholds, so the parsed
        // constant equals the `v` that `holds` compares with.
        conditions.push_back("`age` " + std::string(op) + " " + std::to_string(v));
        clauses.emplace_back(op, v);
      }
    }
    const std::optional<CellLayout> layout = cell_layout(conditions, kTypes);
    ASSERT_TRUE(layout.has_value());
    const CellFeature& feature = layout->features.at(0);
    for (std::size_t s = 0; s < clauses.size(); ++s) {
      const Cells& cells = layout->sides[s].cells;
      for (const double x : values) {
        // The plan's way, by cell and membership, against the clause read directly on the next
        // line; both have to agree for every pair of clause and value.
        const bool in = std::find(cells.begin(), cells.end(), cell(feature, x)) != cells.end();
        EXPECT_EQ(in, holds(clauses[s].first, x, clauses[s].second)) << conditions[s] << " at " << x;
      }
    }
  }
}

TEST(SideCellPlans, ClausesOutsideTheExactFormKeepTheConditions) {
  const std::vector<std::vector<std::string>> cases = {
      {"`age` <= 1 and `age` <= 2", "`age` <= 3 and `age` > 2"},  // two nodes' conditions
      {"`age` < 2"},                                              // an operator the trees do not write
      {"`age` <= 2 or `code` > 1"},                               // a disjunction
      {"`region` <= 'm'"},                                        // a text cut at a threshold
      {"`visits` <= 2", "`visits` > 2.5"},                        // a long beside whole and real constants
      {"`missing` <= 2"},                                         // no such column
      {"`age` == nan"},                                           // NaN
      {"`age` <= 2", "`age` == 2"},                               // cut and split alike
      {"`joined` <= '18 Oct 2023'"},                              // a date in another spelling
      {"`flag` == 1"},                                            // a boolean against a number
      {"`amount` <= 2", "`amount` > 2.5"},                        // a decimal beside a whole constant
      {"`amount` == 2.5"},                                        // a decimal split by values
      {"`pellar_bound` <= 2"},                                    // the threshold's own name
      {"`age` <= 1 and `age` > 1 and `code` == 1"},               // a node no row reaches
      {"`region` == 3"},                                          // a text against a number
  };
  for (const std::vector<std::string>& conditions : cases) {
    // A single clause outside the form refuses the whole list, so a caller gets no partial layout:
    // `visits` <= 2 is of the form on its own but falls with the real constant beside it.
    EXPECT_FALSE(cell_layout(conditions, kTypes).has_value()) << conditions.front();
  }
  const std::optional<CellLayout> dates =
      cell_layout(std::vector<std::string>{"`joined` <= '2023-10-18 08:00:00'", "`joined` > '2021-01-02'"}, kTypes);
  ASSERT_TRUE(dates.has_value());
  EXPECT_EQ(dates->features[0].array_type, "instant");
  // The constants sort by time and not by appearance: 2021-01-02 is the first cut and 2023-10-18
  // 08:00 the second, whether or not a time of day is written. At or before the later one is cells
  // 0 and 1, after the earlier one cells 1 and 2.
  EXPECT_EQ(dates->sides[0].cells, (Cells{0, 1}));
  EXPECT_EQ(dates->sides[1].cells, (Cells{1, 2}));
  // A decimal cut at real thresholds compares with them as a double, as Spark compares the two.
  const std::optional<CellLayout> amounts =
      cell_layout(std::vector<std::string>{"`amount` <= 52.35", "`amount` > 52.35", "`amount` <= 10.5"}, kTypes);
  ASSERT_TRUE(amounts.has_value());
  EXPECT_EQ(amounts->features[0].array_type, "double");
  EXPECT_EQ(amounts->sides[0].cells, (Cells{0, 1}));
  EXPECT_EQ(amounts->sides[1].cells, (Cells{2}));
  EXPECT_EQ(amounts->sides[2].cells, (Cells{0}));
  // A boolean split by its values: cell 1 for the first value asked, 2 for the other.
  const std::optional<CellLayout> flags =
      cell_layout(std::vector<std::string>{"`flag` == True", "`flag` != True", "`flag` == False"}, kTypes);
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->features[0].array_type, "boolean");
  EXPECT_EQ(flags->sides[0].cells, (Cells{1}));
  // Cell 0, a value not named, is kept although both booleans are named here; a missing flag is -1
  // and stays out of the `!=` side.
  EXPECT_EQ(flags->sides[1].cells, (Cells{0, 2}));
  EXPECT_EQ(flags->sides[2].cells, (Cells{2}));
}

TEST(SideCellPlans, ASidesSummaryAddsUpItsCells) {
  const std::vector<std::string> conditions = {"`age` <= 30", "`age` > 30", "`region` == 'a'", "`region` != 'a'"};
  const std::optional<CellLayout> layout = cell_layout(conditions, kTypes);
  ASSERT_TRUE(layout.has_value());
  // The columns are the index of the outer result, the slot, the cell, the rows, the rows with a
  // present score, and the least and greatest score. With a single node the slot is the feature's
  // number: 0 for `age`, 1 for `region`.
  const auto row = [](std::int64_t k, std::int64_t f, std::int64_t c, std::int64_t rows, std::int64_t present,
                      std::optional<double> low, std::optional<double> high) {
    // A cell whose rows have no present score has null bounds, and they must not take part in the
    // side's minimum or maximum.
    const auto real = [](std::optional<double> v) { return v ? Cell::real(*v) : Cell::null(); };
    return Row{Cell::whole(k),       Cell::whole(f), Cell::whole(c), Cell::whole(rows),
               Cell::whole(present), real(low),      real(high)};
  };
  // The last row returns to index 0 after one of index 1, so the sums may not rely on the rows
  // being sorted.
  const std::vector<Row> rows = {
      row(0, 0, -1, 2, 1, 5.0, 5.0), row(0, 0, 0, 3, 3, 1.0, 4.0),   row(0, 0, 1, 4, 0, std::nullopt, std::nullopt),
      row(0, 1, 1, 5, 4, 2.0, 9.0),  row(0, 1, -1, 4, 3, -1.0, 3.0), row(1, 0, 1, 6, 6, 0.5, 8.0),
      row(0, 1, 0, 2, 2, 1.0, 7.0),
  };
  const std::vector<std::vector<SideSummary>> out = cell_summaries_from(*layout, rows, 2);
  ASSERT_EQ(out.size(), 2u);
  const auto expect = [](const SideSummary& got, std::int64_t rows, std::int64_t present, double low, double high) {
    EXPECT_EQ(got.rows, rows);
    EXPECT_EQ(got.present, present);
    // NaN never equals itself, so sides without bounds need their own check.
    if (std::isnan(low)) {
      EXPECT_TRUE(std::isnan(got.low) && std::isnan(got.high));
    } else {
      EXPECT_EQ(got.low, low);
      EXPECT_EQ(got.high, high);
    }
  };
  expect(out[0][0], 3, 3, 1.0, 4.0);  // at or below 30: cell 0 only, the missing value apart
  expect(out[0][1], 4, 0, NAN, NAN);  // above 30: rows without a present score value
  expect(out[0][2], 5, 4, 2.0, 9.0);
  expect(out[0][3], 2, 2, 1.0, 7.0);  // a region other than 'a'; a missing one is on neither side
  expect(out[1][1], 6, 6, 0.5, 8.0);
  expect(out[1][0], 0, 0, NAN, NAN);  // no row of the side
}

// The plan with every constant replaced by one mark: what the code Spark compiles depends on.
std::string shape(const Expr& e) {
  // A literal adds its kind and name but not its value, so two plans that differ in constants
  // alone give the same text.
  std::string out = std::to_string(static_cast<int>(e.kind)) + e.name;
  if (e.kind == Expr::Kind::kMethod) out += std::to_string(static_cast<int>(e.method));
  if (e.kind == Expr::Kind::kCall && e.name == "expr") {
    // The constants of the threshold count are the quoted list.
    const std::string& text = e.args.at(0).value.text;
    // The text between the first pair of quotes is cut out; the SQL around it stays in the shape,
    // as a change there is a change of plan.
    const auto open = text.find('\'');
    const auto close = text.find('\'', open + 1);
    return out + text.substr(0, open) + text.substr(close + 1);
  }
  // An array of literals is folded to one constant before Spark generates code.
  if (e.kind == Expr::Kind::kCall && e.name == "array" &&
      std::all_of(e.args.begin(), e.args.end(), [](const Expr& a) { return a.kind == Expr::Kind::kLiteral; })) {
    // The number of items is left out too, so lists of one and of three thresholds have the same
    // shape.
    return "constant array";
  }
  if (e.kind == Expr::Kind::kField || e.kind == Expr::Kind::kColumn) out += "(" + e.name + ")";
  // The brackets keep the nesting: without them a call with two arguments could read like a call
  // within a call.
  out += "[";
  for (const Expr& arg : e.args) out += shape(arg) + ",";
  return out + "]";
}

TEST(SideCellPlans, TwoNodesOfOneTreeHaveOnePlanShape) {
  // The two layouts differ in thresholds, in the number of sides (four and five) and in the node's
  // condition, and still have to give the same plan shape. What they share is one node and the
  // features `age` and `region`, in that order.
  const std::vector<std::string> root = {"`age` <= 30", "`age` > 30", "`region` == 'a'", "`region` != 'a'"};
  const std::vector<std::string> child = {
      "`age` <= 82.0 and `region` != 'b' and `age` <= 23", "`age` <= 82.0 and `region` != 'b' and `age` > 23",
      "`age` <= 82.0 and `region` != 'b' and `age` <= 41", "`age` <= 82.0 and `region` != 'b' and `age` > 41",
      "`age` <= 82.0 and `region` != 'b' and `region` == 'c'"};
  const std::optional<CellLayout> first = cell_layout(root, kTypes);
  const std::optional<CellLayout> second = cell_layout(child, kTypes);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(shape(cell_summary_plan(*first, "income", kTypes, 2)),
            shape(cell_summary_plan(*second, "income", kTypes, 2)));
  const auto buckets = [&](const CellLayout& layout) {
    // Every side of both datasets gets the same summary, so the bucket edges add no difference of
    // their own between the two layouts.
    std::vector<std::vector<SideSummary>> summaries(2, std::vector<SideSummary>(layout.sides.size(), {10, 10, 0, 5}));
    const SideEdges edges = side_edges(summaries[0], summaries[1], std::nullopt);
    const CellBuckets out = cell_buckets_plan(layout, "income", kTypes, summaries, edges);
    EXPECT_TRUE(out.answered && out.plan);
    // An expectation does not stop the test, so the plan is checked again before it is read. Two
    // absent plans would both give the empty text and compare equal; the expectation above is what
    // catches that.
    return out.plan ? shape(*out.plan) : std::string();
  };
  EXPECT_EQ(buckets(*first), buckets(*second));
}

TEST(SideCellPlans, ASidesRowsPerValueAreTheSumsOverItsCells) {
  const std::vector<std::string> conditions = {"`age` <= 30", "`age` > 30", "`age` <= 50"};
  const std::optional<CellLayout> layout = cell_layout(conditions, kTypes);
  ASSERT_TRUE(layout.has_value());  // cells: -1 missing, 0 to 30, 1 to 50, 2 above
  // The columns are the dataset, the value, the slot (0, as there is one node and one feature),
  // the cell and the rows.
  const auto row = [](std::int64_t k, Cell value, std::int64_t c, std::int64_t rows) {
    return Row{Cell::whole(k), std::move(value), Cell::whole(0), Cell::whole(c), Cell::whole(rows)};
  };
  // In the query's order of (k, value), nulls first.
  const std::vector<Row> rows = {row(0, Cell::null(), 1, 2),      row(0, Cell::string("a"), 0, 1),
                                 row(0, Cell::string("a"), 1, 3), row(0, Cell::string("a"), -1, 7),
                                 row(0, Cell::string("b"), 2, 4), row(1, Cell::string("a"), 1, 5)};
  // The first call turns rows per cell into rows per side, the second spreads them over 2 datasets
  // and 3 sides. Each wide row is a value followed by one count per side.
  const std::vector<std::vector<Row>> wide = node_category_rows(side_category_rows(*layout, rows), 2, 3);
  ASSERT_EQ(wide[0].size(), 3u);
  const auto counts = [](const Row& r) {
    return std::vector<std::int64_t>{r.at(1).as_int(), r.at(2).as_int(), r.at(3).as_int()};
  };
  EXPECT_TRUE(wide[0][0].front().is_null());
  EXPECT_EQ(counts(wide[0][0]), (std::vector<std::int64_t>{0, 2, 2}));
  EXPECT_EQ(wide[0][1].front().text, "a");
  // For 'a', cell 0 has 1 row and cell 1 has 3. The sides are cell 0, cells 1 and 2, and cells 0
  // and 1, which gives 1, 3 and 4; the 7 rows in cell -1 are not counted.
  EXPECT_EQ(counts(wide[0][1]), (std::vector<std::int64_t>{1, 3, 4}));  // the missing age in no side
  EXPECT_EQ(counts(wide[0][2]), (std::vector<std::int64_t>{0, 4, 0}));
  ASSERT_EQ(wide[1].size(), 1u);
  EXPECT_EQ(counts(wide[1][0]), (std::vector<std::int64_t>{0, 5, 5}));

  // The lists run in parallel and one index describes one entry: entry 0 is dataset 0, feature 0,
  // cell 0, value 2.5 with 3 rows. All six need the same length.
  CellValueRows values;
  values.dataset = {0, 0, 1};
  values.feature = {0, 0, 0};
  values.cell = {0, 1, 2};
  values.missing = {0, 1, 0};
  values.values = {2.5, 0.0, 2.5};
  values.rows = {3, 4, 5};
  const std::vector<SideValueCounts> counted = node_value_counts_from(side_value_rows(*layout, values), 2, 3);
  // The entry marked missing takes a place of its own beside 2.5.
  ASSERT_EQ(counted[0].values.size(), 2u);
  // Counts are indexed by side and then by the place of the value, with a zero where the side has
  // no such row, so a side's list is as long as the dataset's list of values.
  EXPECT_EQ(counted[0].counts[0], (std::vector<std::int64_t>{3, 0}));
  EXPECT_EQ(counted[0].counts[1], (std::vector<std::int64_t>{0, 4}));
  EXPECT_EQ(counted[0].counts[2], (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(counted[1].counts[1], (std::vector<std::int64_t>{5}));
  EXPECT_EQ(counted[1].counts[2], (std::vector<std::int64_t>{0}));
}

// Two siblings' sides, interleaved: each side keeps its node, and the nodes their own allowed cells.
const std::vector<std::string> kSiblings = {"`age` <= 40 and `age` <= 25",     "`age` > 40 and `age` <= 60",
                                            "`age` <= 40 and `age` > 25",      "`age` > 40 and `age` > 60",
                                            "`age` <= 40 and `region` == 'a'", "`age` > 40 and `region` != 'b'",
                                            "`age` <= 40 and `region` != 'a'"};

// The nodes are `age` <= 40 and `age` > 40, numbered by first appearance. No row can satisfy both,
// which is what lets them share a layout.
TEST(SideCellPlans, SiblingsShareOneLayoutEachSideInItsNodesSlot) {
  const std::optional<CellLayout> layout = cell_layout(kSiblings, kTypes);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->nodes.size(), 2u);
  ASSERT_EQ(layout->features.size(), 2u);
  EXPECT_EQ(layout->features[0].values.size(), 3u);  // 25, 40, 60: the thresholds of both nodes
  // Cut at 25, 40 and 60, at or below 40 is cells 0 and 1, and above it cells 2 and 3. A missing
  // age, cell -1, belongs to neither node.
  EXPECT_EQ(layout->nodes[0].allowed[0], (Cells{0, 1}));
  EXPECT_EQ(layout->nodes[1].allowed[0], (Cells{2, 3}));
  EXPECT_EQ(layout->nodes[1].allowed[1], (Cells{-1, 0, 1, 2}));  // the condition says nothing of the region
  const std::vector<std::size_t> nodes = {0, 1, 0, 1, 0, 1, 0};
  ASSERT_EQ(layout->sides.size(), nodes.size());
  for (std::size_t s = 0; s < nodes.size(); ++s) {
    EXPECT_EQ(layout->sides[s].node, nodes[s]) << kSiblings[s];
    // A slot numbers a pair of node and feature, here node * 2 + feature as there are two
    // features: `region` in node 1 is slot 3.
    EXPECT_EQ(layout->slot(layout->sides[s]), nodes[s] * 2 + layout->sides[s].feature) << kSiblings[s];
  }
  // Every row: its node is the one whose allowed cells hold its cells, and a side holds it where
  // its condition does.
  const CellFeature& age = layout->features[0];
  const CellFeature& region = layout->features[1];
  // The text counterpart of `cell` for a split feature, with a null pointer as the missing value.
  const auto region_cell = [&](const char* value) -> std::int64_t {
    if (value == nullptr) return -1;
    for (std::size_t i = 0; i < region.values.size(); ++i) {
      if (region.values[i].text == value) return static_cast<std::int64_t>(i) + 1;
    }
    return 0;
  };
  const auto has = [](const Cells& cells, std::int64_t c) {
    return std::find(cells.begin(), cells.end(), c) != cells.end();
  };
  // Ages at the thresholds, between them, beyond them and missing, each with a named region, an
  // unnamed one ('c') and a missing one.
  for (const double x : {double(NAN), 10.0, 25.0, 30.0, 40.0, 50.0, 60.0, 70.0}) {
    for (const char* r : {static_cast<const char*>(nullptr), "a", "b", "c"}) {
      const std::int64_t cells[] = {cell(age, x), region_cell(r)};
      // Stays empty for a row in no node, as with a missing age.
      std::optional<std::size_t> node;
      for (std::size_t n = 0; n < layout->nodes.size(); ++n) {
        if (has(layout->nodes[n].allowed[0], cells[0]) && has(layout->nodes[n].allowed[1], cells[1])) {
          EXPECT_FALSE(node.has_value()) << "a row in two nodes at " << x;
          node = n;
        }
      }
      const bool low = holds("<=", x, 40.0);
      const bool high = holds(">", x, 40.0);
      // The order has to follow `kSiblings`, since index `s` reads both. The null checks come
      // before `std::string(r)`, which must not be built from a null pointer.
      const bool truth[] = {low && holds("<=", x, 25.0),
                            high && holds("<=", x, 60.0),
                            low && holds(">", x, 25.0),
                            high && holds(">", x, 60.0),
                            low && r != nullptr && std::string(r) == "a",
                            high && r != nullptr && std::string(r) != "b",
                            low && r != nullptr && std::string(r) != "a"};
      for (std::size_t s = 0; s < layout->sides.size(); ++s) {
        const CellSide& side = layout->sides[s];
        // Both tests are needed, because a side's cells may reach beyond its node: `age` > 25
        // holds cells 1 to 3, and an age of 50 is in cell 2, but that row belongs to node 1 and
        // not to this side's node 0. An empty `node` equals no side's node.
        const bool in = node == side.node && has(side.cells, cells[side.feature]);
        EXPECT_EQ(in, truth[s]) << kSiblings[s] << " at " << x << ", " << (r == nullptr ? "missing" : r);
      }
    }
  }
}

// A row is counted under one node, so nodes that could both claim it cannot share a layout. An age
// of 30 in region 'a' meets both node conditions of either case.
TEST(SideCellPlans, NodesThatMayShareARowKeepTheConditions) {
  const std::vector<std::vector<std::string>> cases = {
      {"`age` <= 40 and `age` <= 25", "`region` == 'a' and `age` > 3"},                  // an old row of 'a' in both
      {"`age` <= 40 and `age` <= 25", "`age` <= 40 and `region` == 'a' and `age` > 3"},  // one inside the other
  };
  for (const std::vector<std::string>& conditions : cases) {
    EXPECT_FALSE(cell_layout(conditions, kTypes).has_value()) << conditions.back();
  }
}

TEST(SideCellPlans, SiblingsSidesSumTheirOwnSlotsCells) {
  const std::optional<CellLayout> layout = cell_layout(kSiblings, kTypes);
  ASSERT_TRUE(layout.has_value());
  const auto row = [](std::int64_t k, std::int64_t slot, std::int64_t c, std::int64_t rows, double low, double high) {
    // `rows` fills two columns, so every row here has a present score.
    return Row{Cell::whole(k),    Cell::whole(slot), Cell::whole(c),  Cell::whole(rows),
               Cell::whole(rows), Cell::real(low),   Cell::real(high)};
  };
  // Node 0's age cells (slot 0), node 1's age cells (slot 2) and node 1's regions (slot 3).
  const std::vector<Row> rows = {row(0, 0, 0, 2, 1.0, 2.0), row(0, 0, 1, 3, 5.0, 6.0), row(0, 2, 2, 4, 7.0, 9.0),
                                 row(0, 2, 3, 5, 0.5, 3.0), row(0, 3, 1, 6, 4.0, 4.0), row(0, 3, 2, 1, 8.0, 8.0)};
  const std::vector<std::vector<SideSummary>> out = cell_summaries_from(*layout, rows, 1);
  // Slot and cell decide together. Side 1 (`age` <= 60 in node 1) spans cells 0 to 2 but reads
  // slot 2, so it gets the 4 rows of cell 2 and none of node 0's rows in cells 0 and 1. Sides 4
  // and 6 ask for slot 1, which has no rows, and come out as 0.
  const std::vector<std::int64_t> expected_rows = {2, 4, 3, 5, 0, 6, 0};
  for (std::size_t s = 0; s < expected_rows.size(); ++s) EXPECT_EQ(out[0][s].rows, expected_rows[s]) << kSiblings[s];
  EXPECT_EQ(out[0][3].low, 0.5);
  EXPECT_EQ(out[0][5].high, 4.0);  // 'a' (cell 1) only: 'b' is cell 2
}

// Here the nodes part at `region` and not at `age`, with six sides against seven and other
// constants; the plan's shape may depend on none of this. One side asks for both 'b' and 'c' and
// can hold no row, but its node can be reached, so the layout is still built.
TEST(SideCellPlans, TwoLevelsOfSiblingsHaveOnePlanShape) {
  const std::vector<std::string> deeper = {
      "`age` <= 82.0 and `region` != 'b' and `age` <= 23",     "`age` <= 82.0 and `region` == 'b' and `age` <= 41",
      "`age` <= 82.0 and `region` != 'b' and `age` > 23",      "`age` <= 82.0 and `region` == 'b' and `age` > 41",
      "`age` <= 82.0 and `region` == 'b' and `region` == 'c'", "`age` <= 82.0 and `region` != 'b' and `region` != 'd'"};
  const std::optional<CellLayout> first = cell_layout(kSiblings, kTypes);
  const std::optional<CellLayout> second = cell_layout(deeper, kTypes);
  ASSERT_TRUE(first && second);
  // The number of nodes is checked first, so the comparison is known to be between two layouts of
  // two nodes.
  ASSERT_EQ(second->nodes.size(), 2u);
  EXPECT_EQ(shape(cell_summary_plan(*first, "income", kTypes, 2)),
            shape(cell_summary_plan(*second, "income", kTypes, 2)));
}

}  // namespace
}  // namespace pellar::spark::calculation_handlers
