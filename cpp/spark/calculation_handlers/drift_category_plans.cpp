#include "spark/calculation_handlers/drift_category_plans.hpp"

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
  if (first.kind != Cell::Kind::kDouble && second.kind != Cell::Kind::kDouble) return first.integer == second.integer;
  return first.as_double() == second.as_double();
}

// One dataset's categories of a side, in the rows' order, with their rows there.
struct Counted {
  std::vector<const Cell*> categories;
  std::vector<std::int64_t> counts;
  std::int64_t total = 0;
};

Counted counted_side(std::span<const Row> rows, std::size_t side) {
  Counted out;
  for (const Row& row : rows) {
    const std::int64_t count = cell_at(row, side + 1).as_int();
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

Expr side_categories_plan(const SideFrame& frame) {
  auto found = frame.types.find(frame.score);
  const std::string type = found == frame.types.end() ? std::string() : found->second;
  std::vector<Expr> counts;
  for (const std::string& text : frame.conditions) {
    counts.push_back(call("count", {plans::when(plans::condition_expr_of_text(text, frame.types), lit_int(1))}));
  }
  return plans::input_frame(0)
      .group_by({plans::present_column(frame.score, type).alias("value")})
      .agg(std::move(counts))
      .order_by({field("value")});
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
  for (std::size_t s = 0; s < sides; ++s) out.push_back(side_category_shares(base, comparison, s));
  return out;
}

}  // namespace pellar::spark::calculation_handlers
