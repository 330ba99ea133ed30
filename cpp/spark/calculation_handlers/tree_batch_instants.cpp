#include "spark/calculation_handlers/tree_batch_instants.hpp"

#include <cmath>

#include "spark/calculation_handlers/datetime_numbers.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::col;
using plans::Expr;

namespace {

constexpr std::int64_t kNanosecondsPerMicrosecond = 1000;

// The instant as the wall-clock microseconds of the session's zone: a timestamp without a
// zone is read in that zone first, as Spark compares it with a condition's text. A date is
// its midnight, whatever the zone, as a frame's date-times of the days hold it.
Expr wall_clock_micros(const InstantColumn& column) {
  const auto found = column.types.find(column.name);
  return calculation_handlers::wall_clock_micros(col(column.name),
                                                 found != column.types.end() ? found->second : "timestamp_ntz");
}

Expr filtered(const InstantColumn& column) {
  return plans::input_frame(0).filter(plans::condition_expr_of_text(column.condition, column.types));
}

// The column's instants under its condition, null elsewhere: what an aggregate over the rows
// the condition keeps reads.
Expr kept_micros(const InstantColumn& column) {
  return plans::when(plans::condition_expr_of_text(column.condition, column.types), wall_clock_micros(column));
}

}  // namespace

bool instant_type(const std::string& type) { return type == "timestamp" || type == "timestamp_ntz" || type == "date"; }

Expr instant_summary_plan(const InstantColumn& column) {
  const Expr micros = wall_clock_micros(column);
  return filtered(column).agg(
      {call("count", {plans::lit_int(1)}), call("count", {micros}), call("min", {micros}), call("max", {micros})});
}

InstantSummary instant_summary_from(const plans::Row& row) {
  InstantSummary out;
  out.rows = cell_at(row, 0).as_int();
  out.present = cell_at(row, 1).as_int();
  out.low = cell_at(row, 2).as_int();
  out.high = cell_at(row, 3).as_int();
  return out;
}

Expr present_instants_plan(const InstantColumn& column) {
  const Expr micros = wall_clock_micros(column);
  return filtered(column).filter(micros.is_not_null()).select({micros});
}

std::vector<std::int64_t> present_instants_from(const std::vector<plans::Row>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const plans::Row& row : rows) out.push_back(cell_at(row, 0).as_int() * kNanosecondsPerMicrosecond);
  return out;
}

double rank_share(std::int64_t present, std::int64_t rank) {
  if (present <= 1 || rank <= 0) return 0.0;
  if (rank >= present - 1) return 1.0;
  const auto last = static_cast<double>(present - 1);
  const auto wanted = static_cast<double>(rank);
  const double quotient = wanted / last;
  // A share whose product is the rank exactly, among the few doubles beside the quotient. There
  // may be none: the percentile then interpolates towards a neighbour by a few ulps of the
  // rank, which the whole microseconds read back undo.
  double below = quotient;
  double above = quotient;
  for (int step = 0; step < 8; ++step) {
    if (last * below == wanted) return below;
    if (last * above == wanted) return above;
    below = std::nextafter(below, 0.0);
    above = std::nextafter(above, 1.0);
  }
  return quotient;
}

namespace {

std::vector<double> shares_of(std::int64_t present, std::span<const std::int64_t> ranks) {
  std::vector<double> shares;
  shares.reserve(ranks.size());
  for (std::int64_t rank : ranks) shares.push_back(rank_share(present, rank));
  return shares;
}

}  // namespace

Expr ranked_instants_plan(const InstantColumn& column, std::int64_t present, std::span<const std::int64_t> ranks) {
  return filtered(column).agg(
      {call("percentile", {wall_clock_micros(column), plans::double_array(shares_of(present, ranks))})});
}

Expr instant_summaries_plan(std::span<const InstantColumn> columns) {
  std::vector<Expr> cells;
  for (const InstantColumn& column : columns) {
    const Expr in = plans::condition_expr_of_text(column.condition, column.types);
    const Expr micros = kept_micros(column);
    // A row the condition keeps counts once; a null condition keeps none, as the filter.
    cells.push_back(call("count", {plans::when(in, plans::lit_int(1))}));
    cells.push_back(call("count", {micros}));
    cells.push_back(call("min", {micros}));
    cells.push_back(call("max", {micros}));
  }
  return plans::input_frame(0).agg(std::move(cells));
}

std::vector<InstantSummary> instant_summaries_from(const plans::Row& row, std::size_t columns) {
  std::vector<InstantSummary> out;
  if (row.size() != columns * 4) return out;
  for (std::size_t i = 0; i < columns; ++i) {
    const plans::Row one(row.begin() + static_cast<std::ptrdiff_t>(4 * i),
                         row.begin() + static_cast<std::ptrdiff_t>(4 * i + 4));
    out.push_back(instant_summary_from(one));
  }
  return out;
}

Expr ranked_instants_of_plan(std::span<const InstantColumn> columns, std::span<const std::int64_t> present,
                             std::span<const std::vector<std::int64_t>> ranks) {
  std::vector<Expr> cells;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (ranks[i].empty()) continue;
    cells.push_back(
        call("percentile", {kept_micros(columns[i]), plans::double_array(shares_of(present[i], ranks[i]))}));
  }
  return plans::input_frame(0).agg(std::move(cells));
}

std::vector<std::int64_t> ranked_instants_from(const plans::Row& row, std::size_t ranks) {
  const std::vector<plans::Cell>& values = cell_at(row, 0).list();
  std::vector<std::int64_t> out;
  if (values.size() != ranks) return out;
  for (const plans::Cell& value : values) {
    const double micros = value.as_double();
    if (!std::isfinite(micros)) return {};
    // Whole microseconds: a share that misses its rank by a hair interpolates by as much.
    out.push_back(std::llround(micros) * kNanosecondsPerMicrosecond);
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
