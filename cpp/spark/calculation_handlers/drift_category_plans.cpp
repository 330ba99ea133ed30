/*
 * Counts a node's rows per score category with Spark, then turns the collected counts into shares
 * per side in memory. The plan yields rows (k, value, s, count) sorted by k and value;
 * node_category_rows folds them into one wide row per value, and the share functions line up the
 * categories of the two datasets. In a wide row column 0 is the value and column side + 1 is that
 * side's count, a layout the folding and the share functions both depend on. The folding also
 * needs the plan's order, because it compares a value only with the last one kept.
 */
#include "spark/calculation_handlers/drift_category_plans.hpp"

#include <cmath>
#include <cstdint>
#include <utility>

#include "spark/calculation_handlers/column_aggregates.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::Cell;
using plans::cell_at;
using plans::Expr;
using plans::field;
using plans::lit_int;
using plans::Row;

namespace {

bool numeric_cell(const Cell& cell) {
  return cell.kind == Cell::Kind::kBool || cell.kind == Cell::Kind::kInt || cell.kind == Cell::Kind::kDouble;
}

// Two categories are one when Python counts them as one key: nothing with nothing, equal
// texts, and numbers (booleans among them) of equal value.
bool same_category(const Cell& first, const Cell& second) {
  if (first.is_null() || second.is_null()) return first.is_null() && second.is_null();
  if (first.kind == Cell::Kind::kText || second.kind == Cell::Kind::kText) {
    return first.kind == second.kind && first.text == second.text;
  }
  if (!numeric_cell(first) || !numeric_cell(second)) return false;
  // Without a double the integers are compared directly, so large values stay exact:
  // 9007199254740992 and 9007199254740993 are two categories here, though they would round to one
  // double.
  if (first.kind != Cell::Kind::kDouble && second.kind != Cell::Kind::kDouble) return first.integer == second.integer;
  return first.as_double() == second.as_double();
}

// One dataset's categories of a side, in the rows' order, with their rows there.
struct Counted {
  // Pointers to cells of the rows being read, not copies, so those rows must outlive this struct.
  // Entry i of counts belongs to entry i of categories.
  std::vector<const Cell*> categories;
  std::vector<std::int64_t> counts;
  std::int64_t total = 0;
};

Counted counted_side(std::span<const Row> rows, std::size_t side) {
  Counted out;
  for (const Row& row : rows) {
    const std::int64_t count = cell_at(row, side + 1).as_int();
    // A wide row exists as soon as one side has the value, so a zero here means the category does
    // not occur on this side.
    if (count <= 0) continue;
    out.categories.push_back(&cell_at(row, 0));
    out.counts.push_back(count);
    out.total += count;
  }
  return out;
}

// The position of `category` among `counted`'s, or its size when absent.
std::size_t position_of(const Counted& counted, const Cell& category) {
  std::size_t at = 0;
  while (at < counted.categories.size() && !same_category(*counted.categories[at], category)) ++at;
  return at;
}

}  // namespace

bool categorical_side_type(const std::string& type) {
  static const char* const kCounted[] = {"boolean", "byte", "short", "integer", "long", "float", "double"};
  if (plans::is_text_type(type)) return true;
  for (const char* name : kCounted) {
    if (type == name) return true;
  }
  return false;
}

Expr node_categories_plan(std::span<const SideFrame> frames) {
  const auto value = [](const SideFrame& frame) {
    auto found = frame.types.find(frame.score);
    const std::string type = found == frame.types.end() ? std::string() : found->second;
    return std::vector<Expr>{plans::present_column(frame.score, type).alias("value")};
  };
  // The order leaves out s, so the sides of one value may arrive in any order; the reader places
  // each count by its s.
  return tagged_side_aggregates(
             frames, value, [](Expr rows) { return rows.group_by({field("k"), field("value"), field("s")}).count(); })
      .order_by({field("k"), field("value")});
}

bool same_category_key(const Cell& first, const Cell& second) {
  if (first.kind != second.kind) return false;
  switch (first.kind) {
    case Cell::Kind::kText:
      return first.text == second.text;
    case Cell::Kind::kDouble:
      // NaN does not equal itself, so without the second test each further row of a NaN group
      // would open a new wide row.
      return first.number == second.number || (std::isnan(first.number) && std::isnan(second.number));
    default:
      return first.integer == second.integer;
  }
}

std::vector<std::vector<Row>> node_category_rows(std::span<const Row> rows, std::size_t datasets, std::size_t sides) {
  std::vector<std::vector<Row>> out(datasets);
  for (const Row& row : rows) {
    const std::int64_t k = cell_at(row, 0).as_int(-1);
    const std::int64_t s = cell_at(row, 2).as_int(-1);
    if (k < 0 || s < 0 || static_cast<std::size_t>(k) >= datasets || static_cast<std::size_t>(s) >= sides) continue;
    std::vector<Row>& kept = out[static_cast<std::size_t>(k)];
    const Cell& value = cell_at(row, 1);
    // A value's rows follow one another in the query's order.
    if (kept.empty() || !same_category_key(kept.back().front(), value)) {
      // Starts at zero because the query returns no row for a side without the value. With three
      // sides, (0, "a", 0, 5) and (0, "a", 2, 1) become ["a", 5, 0, 1].
      Row wide(sides + 1, Cell::whole(0));
      wide[0] = value;
      kept.push_back(std::move(wide));
    }
    kept.back()[static_cast<std::size_t>(s) + 1] = cell_at(row, 3);
  }
  return out;
}

SideShares side_category_shares(std::span<const Row> base, std::span<const Row> comparison, std::size_t side) {
  const Counted first = counted_side(base, side);
  const Counted second = counted_side(comparison, side);
  SideShares out;
  out.base_rows = first.total;
  out.comparison_rows = second.total;
  out.measured = true;
  // The base side's categories, each with its rows on both sides, then the comparison's
  // own ones.
  std::vector<std::int64_t> base_counts = first.counts;
  // Both lists stay aligned by category. Base a:3, b:1 against comparison b:2, c:2 gives 3, 1, 0
  // and 0, 2, 2 for a, b, c.
  std::vector<std::int64_t> comparison_counts(first.counts.size(), 0);
  for (std::size_t c = 0; c < second.categories.size(); ++c) {
    const std::size_t at = position_of(first, *second.categories[c]);
    if (at < first.categories.size()) {
      comparison_counts[at] = second.counts[c];
    } else {
      base_counts.push_back(0);
      comparison_counts.push_back(second.counts[c]);
    }
  }
  out.base_shares = shares_of(base_counts, first.total);
  out.comparison_shares = shares_of(comparison_counts, second.total);
  return out;
}

std::vector<SideShares> categorical_side_shares(std::span<const Row> base, std::span<const Row> comparison,
                                                std::size_t sides) {
  std::vector<SideShares> out;
  out.reserve(sides);
  // Each side builds its own category list, so share lists of different sides can differ in length
  // and order.
  for (std::size_t s = 0; s < sides; ++s) out.push_back(side_category_shares(base, comparison, s));
  return out;
}

}  // namespace pellar::spark::calculation_handlers
