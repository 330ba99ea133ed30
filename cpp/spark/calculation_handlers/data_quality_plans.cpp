#include "spark/calculation_handlers/data_quality_plans.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "core/datasets/column_statistics.hpp"
#include "core/datasets/outlier_multiplicity.hpp"
#include "core/datasets/outlier_tail_gap.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::field;
using plans::lit_int;

namespace {

Expr counted(const Expr& test) { return call("count", {plans::when(test, lit_int(1))}); }

// A cell that is a number equal to 0 or false; nothing for a column of another type.
std::optional<Expr> zero_cell(const TypedColumn& column) {
  if (plans::is_numeric_type(column.type)) return col(column.name).eq(lit_int(0));
  if (column.type == "boolean") return col(column.name).eq(plans::lit_bool(false));
  return std::nullopt;
}

Expr present_double(const TypedColumn& column) {
  return plans::when(plans::present_cell(column.name, column.type), col(column.name).cast("double"));
}

Expr whole_number(const Expr& value) {
  return call("pmod", {value, plans::lit_double(1.0)}).eq(plans::lit_double(0.0));
}

// The z of `value` away from `mean` towards a side: above the mean (`upper`) or below it.
Expr outward_z(const Expr& value, double mean, double deviation, bool upper) {
  const Expr shifted = upper ? value - plans::lit_double(mean) : plans::lit_double(mean) - value;
  return shifted / plans::lit_double(deviation);
}

constexpr bool kSides[] = {true, false};

}  // namespace

Expr missing_cells_plan(const std::vector<TypedColumn>& columns, bool zeros) {
  std::vector<Expr> aggregates{call("count", {lit_int(1)})};
  for (const TypedColumn& column : columns) {
    Expr marked = plans::missing_cell(column.name, column.type);
    if (zeros) {
      if (const std::optional<Expr> zero = zero_cell(column)) marked = marked || *zero;
    }
    aggregates.push_back(counted(marked));
  }
  return plans::input_frame(0).agg(std::move(aggregates));
}

std::vector<double> missing_fractions(const plans::Row& row, std::size_t columns) {
  const auto rows = static_cast<double>(cell_at(row, 0).as_int());
  std::vector<double> out;
  for (std::size_t i = 0; i < columns; ++i) out.push_back(static_cast<double>(cell_at(row, i + 1).as_int()) / rows);
  return out;
}

double sparsity_from(const plans::Row& row, std::size_t columns) {
  std::int64_t marked = 0;
  for (std::size_t i = 0; i < columns; ++i) marked += cell_at(row, i + 1).as_int();
  const double cells = static_cast<double>(cell_at(row, 0).as_int()) * static_cast<double>(columns);
  return static_cast<double>(marked) / cells;
}

Expr moments_plan(const std::vector<TypedColumn>& columns) {
  std::vector<Expr> moments;
  for (const TypedColumn& column : columns) {
    const Expr value = present_double(column);
    moments.push_back(call("count", {value}));
    moments.push_back(call("avg", {value}));
    moments.push_back(call("stddev_pop", {value}));
    moments.push_back(call("min", {value}));
    moments.push_back(call("max", {value}));
  }
  return plans::input_frame(0).agg(std::move(moments));
}

double tail_step(double limit, std::size_t step) {
  return limit * static_cast<double>(kTailSteps - 1 - step) / static_cast<double>(kTailSteps);
}

OutlierCounting outliers_plan(const std::vector<TypedColumn>& columns, const plans::Row& moments, double threshold) {
  OutlierCounting out;
  out.measured.assign(columns.size(), false);
  out.listed = core::datasets::chance_threshold(threshold);
  out.threshold = threshold;
  std::vector<Expr> beyond;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const std::size_t at = kMomentCells * i;
    const std::int64_t present = cell_at(moments, at).as_int();
    const double mean = cell_at(moments, at + 1).as_double();
    const double deviation = cell_at(moments, at + 2).as_double();
    out.low.push_back(cell_at(moments, at + 3).as_double());
    out.high.push_back(cell_at(moments, at + 4).as_double());
    const double limit = core::datasets::outlier_z_limit(threshold, present, columns.size());
    out.present.push_back(present);
    out.mean.push_back(mean);
    out.deviation.push_back(deviation);
    out.limit.push_back(limit);
    if (!(deviation > 0.0)) continue;
    const Expr value = present_double(columns[i]);
    const Expr past =
        call("abs", {(value - plans::lit_double(mean)) / plans::lit_double(deviation)}).gt(plans::lit_double(limit));
    beyond.push_back(counted(past));
    if (out.listed) {
      beyond.push_back(call("collect_list", {plans::when(past, value)}));
      beyond.push_back(counted(!(value.eq(lit_int(0)) || value.eq(lit_int(1)))));
      beyond.push_back(counted(value.lt(lit_int(0)) || !whole_number(value)));
      for (const bool upper : kSides) {
        const Expr z = outward_z(value, mean, deviation, upper);
        for (std::size_t step = 0; step < kTailSteps; ++step) {
          beyond.push_back(counted(z.gt(plans::lit_double(tail_step(limit, step)))));
        }
      }
    }
    out.measured[i] = true;
  }
  if (!beyond.empty()) out.plan = plans::input_frame(0).agg(std::move(beyond));
  return out;
}

std::vector<BeyondLimit> beyond_limit(const OutlierCounting& counting, const std::optional<plans::Row>& row) {
  std::vector<BeyondLimit> out(counting.measured.size());
  if (!row) return out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!counting.measured[i]) continue;
    out[i].rows = cell_at(*row, next++).as_int();
    if (!counting.listed) continue;
    std::map<double, std::int64_t> rows_of;
    for (const plans::Cell& value : cell_at(*row, next++).list()) ++rows_of[value.as_double()];
    out[i].held.assign(rows_of.begin(), rows_of.end());
    out[i].zero_one = cell_at(*row, next++).as_int() == 0;
    out[i].whole_non_negative = cell_at(*row, next++).as_int() == 0;
    for (std::vector<std::int64_t>& steps : out[i].beyond_steps) {
      for (std::size_t step = 0; step < kTailSteps; ++step) steps.push_back(cell_at(*row, next++).as_int());
    }
  }
  return out;
}

namespace {

// Per judged column, the distinct counts of rows of its listed values, ascending.
std::vector<std::int64_t> listed_multiplicities(const BeyondLimit& beyond) {
  std::set<std::int64_t> distinct;
  for (const auto& [value, rows] : beyond.held) distinct.insert(rows);
  return {distinct.begin(), distinct.end()};
}

// The cells of a judged column's row, before the cells of its peers per listed count of rows.
enum PeersCell : std::size_t {
  kColumnAt,
  kDistinct,
  kRepeatsSquared,
  kOctiles,
  kPeers,
};

// The cells measured of a set of peers that `extremes_expected` reads: their octiles, rows,
// sum of squared rows and distinct values, the sum of their distances from the column's mean
// and of their squares, and how many are other than 0 and 1 and how many not non-negative
// whole numbers.
enum ShapeCell : std::size_t {
  kShapeOctiles,
  kShapeRows,
  kShapeRepeatsSquared,
  kShapeDistinct,
  kShapeShifted,
  kShapeShiftedSquares,
  kShapeNotZeroOne,
  kShapeNotWhole,
  kShapeCells,
};

// The cells measured of the peers of a listed count of rows: their spread, the shape of those
// other than the values beyond the limit and of all of them, the farthest of the others from
// the column's median, the nearest of the values beyond the limit, and how many others lie
// within the column's body (between its first and last octile).
enum PeerCell : std::size_t {
  kSpread,
  kOthersShape,
  kAllShape = kOthersShape + kShapeCells,
  kOthersFarthest = kAllShape + kShapeCells,
  kNearestBeyond,
  kOthersInBody,
  kPeerCells,
};

// What the first two jobs measured of the column `i` (its deviation is positive: two values at least).
core::datasets::PresentShape measured_shape(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i) {
  core::datasets::PresentShape shape;
  shape.present = counting.present[i];
  shape.distinct = 2;
  shape.zero_one = beyond.zero_one;
  shape.whole_non_negative = beyond.whole_non_negative;
  shape.mean = counting.mean[i];
  const auto n = static_cast<double>(shape.present);
  shape.sample_variance = shape.present > 1 ? counting.deviation[i] * counting.deviation[i] * n / (n - 1.0) : 0.0;
  return shape;
}

// The shape of a set of a listed count's peers, from its cells from `at` on (`mean` the
// column's mean their distances were taken from).
core::datasets::PresentShape peers_shape(const plans::Row& row, std::size_t at, double mean) {
  core::datasets::PresentShape shape;
  shape.present = cell_at(row, at + kShapeRows).as_int();
  if (shape.present <= 0) return shape;
  shape.distinct = cell_at(row, at + kShapeDistinct).as_int();
  shape.zero_one = cell_at(row, at + kShapeNotZeroOne).as_int() == 0;
  shape.whole_non_negative = cell_at(row, at + kShapeNotWhole).as_int() == 0;
  const auto n = static_cast<double>(shape.present);
  const double shifted = cell_at(row, at + kShapeShifted).as_double();
  const double squares = cell_at(row, at + kShapeShiftedSquares).as_double();
  shape.mean = mean + shifted / n;
  shape.sample_variance = shape.present > 1 ? std::max(0.0, squares - shifted * shifted / n) / (n - 1.0) : 0.0;
  const std::vector<plans::Cell>& octiles = cell_at(row, at + kShapeOctiles).list();
  for (std::size_t k = 0; k < 3 && k < octiles.size(); ++k) shape.octiles[k] = octiles[k].as_double();
  shape.repeats_squared = cell_at(row, at + kShapeRepeatsSquared).as_double();
  return shape;
}

// Whether the column `i` has values beyond its limit that the rule judges again: not where its
// counts and moments already make its extremes expected.
bool judged_again(const OutlierCounting& counting, const BeyondLimit& beyond, std::size_t i) {
  return counting.listed && counting.measured[i] && beyond.rows > 0 &&
         !core::datasets::extremes_expected_by_moments(measured_shape(counting, beyond, i));
}

// Per side of the column `i`, whether it is read on the log scale at `scale`.
std::array<bool, 2> logarithmic_sides(const OutlierCounting& counting, std::size_t i, core::datasets::TailScale scale) {
  return {core::datasets::logarithmic_side(scale, kSides[0], counting.low[i], counting.high[i]),
          core::datasets::logarithmic_side(scale, kSides[1], counting.low[i], counting.high[i])};
}

// Per side, the outward value (on the side's scale, `logarithmic`) at and beyond which its listed
// values stand apart from the side's tail, read from its most extreme values in `cells`
// (+infinity on a side with none listed).
std::array<double, 2> apart_edges(const plans::Row& row, const std::array<std::int64_t, 2>& candidates,
                                  const std::array<std::size_t, 2>& cells, const std::array<bool, 2>& logarithmic,
                                  const OutlierCounting& counting) {
  std::array<double, 2> edges{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
  for (std::size_t side = 0; side < 2; ++side) {
    if (candidates[side] == 0) continue;
    std::vector<double> outward;
    for (const plans::Cell& pair : cell_at(row, cells[side]).list()) {
      const double value =
          core::datasets::outward_value(pair.list().at(0).as_double(), kSides[side], logarithmic[side]);
      outward.insert(outward.end(), static_cast<std::size_t>(pair.list().at(1).as_int()), value);
    }
    std::sort(outward.begin(), outward.end(), std::greater<>());
    edges[side] = core::datasets::apart_edge(outward, static_cast<std::size_t>(candidates[side]),
                                             core::datasets::outlier_level(counting.measured.size()));
  }
  return edges;
}

}  // namespace

PeersJudgement peers_plan(const std::vector<TypedColumn>& columns, const OutlierCounting& counting,
                          const std::vector<BeyondLimit>& beyond) {
  PeersJudgement out;
  if (!counting.listed) return out;
  std::vector<Expr> values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!judged_again(counting, beyond[i], i)) continue;
    out.judged.push_back(i);
    out.multiplicities.push_back(listed_multiplicities(beyond[i]));
    std::array<std::int64_t, 2> sides{0, 0};
    for (const auto& [value, rows] : beyond[i].held) sides[value > counting.mean[i] ? 0 : 1] += rows;
    out.candidates.push_back(sides);
    values.push_back(present_double(columns[i]));
  }
  if (out.judged.empty()) return out;
  const Expr f = field("f");
  const Expr v = field("v");
  const Expr m = field("m");
  const Expr octiles = field("o");
  const Expr median = call("element_at", {octiles, lit_int(2)});
  // Each column's distinct values with their rows (m), its octiles (median second), and the rank of each value
  // among the column's values by rows: a value is held by no more rows than the least count
  // that brings the peers together exactly when fewer than that many values are held by fewer
  // rows than it.
  const Expr held = plans::input_frame(0)
                        .select({plans::stacked(values, "v").alias("e")})
                        .select({field("e.f").alias("f"), field("e.v").alias("v")})
                        .filter(v.is_not_null())
                        .group_by({f, v})
                        .agg({call("count", {lit_int(1)}).alias("m")});
  const Expr octile_fractions =
      plans::values({plans::Scalar::real(0.125), plans::Scalar::real(0.5), plans::Scalar::real(0.875)});
  const Expr weighted_octiles = call("percentile", {v, octile_fractions, m});
  // Each side's most extreme values: those beyond the first tail step that holds as many rows as
  // the rule reads, or, where none does (a side of a few values beside the mean, as gross values
  // far beyond a large body leave it), the side's first distinct values in outward order.
  struct TailRead {
    std::size_t j;
    std::size_t side;
    std::int64_t needed;
    std::optional<double> z;
  };
  std::vector<TailRead> tails;
  std::array<bool, 2> by_order{false, false};
  for (std::size_t j = 0; j < out.judged.size(); ++j) {
    const std::size_t i = out.judged[j];
    for (std::size_t side = 0; side < 2; ++side) {
      const std::int64_t candidates = out.candidates[j][side];
      if (candidates == 0) continue;
      const auto needed =
          static_cast<std::int64_t>(core::datasets::tail_values_read(static_cast<std::size_t>(candidates)));
      const std::vector<std::int64_t>& steps = beyond[i].beyond_steps[side];
      const auto reaching = std::find_if(steps.begin(), steps.end(), [&](std::int64_t rows) { return rows >= needed; });
      std::optional<double> z;
      if (reaching != steps.end()) {
        z = tail_step(counting.limit[i], static_cast<std::size_t>(reaching - steps.begin()));
      } else {
        by_order[side] = true;
      }
      tails.push_back({j, side, needed, z});
    }
  }
  static const char* const kOrderNames[] = {"u", "w"};
  std::vector<Expr> ranked_columns{
      f, v, m, weighted_octiles.over(plans::window({"f"}, {}, plans::WindowFrame::kPartition)).alias("o"),
      call("rank", {}).over(plans::window({"f"}, {m}, plans::WindowFrame::kPartition)).alias("r")};
  for (std::size_t side = 0; side < 2; ++side) {
    if (!by_order[side]) continue;
    const Expr order = kSides[side] ? v.desc() : v;
    ranked_columns.push_back(call("row_number", {})
                                 .over(plans::window({"f"}, {order}, plans::WindowFrame::kPartition))
                                 .alias(kOrderNames[side]));
  }
  const Expr ranked = held.select(std::move(ranked_columns));
  std::vector<Expr> aggregates{
      call("count", {lit_int(1)}),
      call("sum", {m.cast("double") * m.cast("double")}),
      call("first", {octiles}),
  };
  const auto peers = static_cast<std::int64_t>(core::datasets::kMultiplicityPeers);
  const Expr distance = call("abs", {v - median});
  const Expr in_body =
      v.ge(call("element_at", {octiles, lit_int(1)})) && v.le(call("element_at", {octiles, lit_int(3)}));
  const Expr rows_of = m.cast("double");
  // What `extremes_expected` reads of the peers that pass `test`, in the order of `ShapeCell`.
  auto push_shape = [&](const Expr& test, const Expr& shifted) {
    aggregates.push_back(call("percentile", {plans::when(test, v), octile_fractions, m}));
    aggregates.push_back(call("sum", {plans::when(test, m)}));
    aggregates.push_back(call("sum", {plans::when(test, rows_of * rows_of)}));
    aggregates.push_back(counted(test));
    aggregates.push_back(call("sum", {plans::when(test, rows_of * shifted)}));
    aggregates.push_back(call("sum", {plans::when(test, rows_of * shifted * shifted)}));
    aggregates.push_back(counted(test && !(v.eq(lit_int(0)) || v.eq(lit_int(1)))));
    aggregates.push_back(counted(test && (v.lt(lit_int(0)) || !whole_number(v))));
  };
  for (std::size_t j = 0; j < out.judged.size(); ++j) {
    const std::size_t i = out.judged[j];
    // The values beyond the limit, by the second job's test, and the distances from the
    // column's mean, whose sums keep their precision.
    const Expr past =
        call("abs", {(v - plans::lit_double(counting.mean[i])) / plans::lit_double(counting.deviation[i])})
            .gt(plans::lit_double(counting.limit[i]));
    const Expr shifted = v - plans::lit_double(counting.mean[i]);
    for (std::int64_t rows : out.multiplicities[j]) {
      const Expr peer =
          f.eq(lit_int(static_cast<std::int64_t>(j))) && (m.le(lit_int(rows)) || field("r").le(lit_int(peers)));
      const Expr other = peer && !past;
      aggregates.push_back(
          call("percentile",
               {plans::when(peer, distance), plans::value(plans::Scalar::real(core::datasets::kPeersSpreadShare)), m}));
      push_shape(other, shifted);
      push_shape(peer, shifted);
      aggregates.push_back(call("max", {plans::when(other, distance)}));
      aggregates.push_back(call("min", {plans::when(peer && past, distance)}));
      aggregates.push_back(counted(other && in_body));
    }
  }
  // Each side's most extreme values, after every judged column's peers.
  for (const TailRead& tail : tails) {
    const std::size_t i = out.judged[tail.j];
    Expr read = f.eq(lit_int(static_cast<std::int64_t>(tail.j)));
    if (tail.z) {
      read = read &&
             outward_z(v, counting.mean[i], counting.deviation[i], kSides[tail.side]).gt(plans::lit_double(*tail.z));
    } else {
      read = read && field(kOrderNames[tail.side]).le(lit_int(tail.needed));
    }
    aggregates.push_back(call("collect_list", {plans::when(read, call("array", {v, m.cast("double")}))}));
  }
  out.plan = ranked.group_by({f}).agg(std::move(aggregates));
  return out;
}

std::vector<std::int64_t> outlier_counts(const OutlierCounting& counting, const std::vector<BeyondLimit>& beyond,
                                         const PeersJudgement& judgement, const std::vector<plans::Row>& rows) {
  std::vector<std::int64_t> out(counting.measured.size(), 0);
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A column whose extremes its moments make expected has none beyond chance.
    if (counting.measured[i] && (!counting.listed || beyond[i].rows == 0 || judged_again(counting, beyond[i], i))) {
      out[i] = beyond[i].rows;
    }
  }
  std::size_t peers = 0;
  for (const std::vector<std::int64_t>& multiplicities : judgement.multiplicities) peers += multiplicities.size();
  std::size_t tails_at = kPeers + peers * kPeerCells;
  std::size_t peers_before = 0;
  for (std::size_t j = 0; j < judgement.judged.size(); ++j) {
    const std::size_t i = judgement.judged[j];
    const std::vector<std::int64_t>& multiplicities = judgement.multiplicities[j];
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const plans::Row& cells) {
      return cell_at(cells, kColumnAt).as_int(-1) == static_cast<std::int64_t>(j);
    });
    const std::size_t first_peers = kPeers + peers_before * kPeerCells;
    peers_before += multiplicities.size();
    std::array<std::size_t, 2> tail_cells{};
    for (std::size_t side = 0; side < 2; ++side) {
      if (judgement.candidates[j][side] > 0) tail_cells[side] = tails_at++;
    }
    if (row == rows.end()) continue;  // no present value: nothing was beyond the limit
    core::datasets::PresentShape shape = measured_shape(counting, beyond[i], i);
    shape.distinct = cell_at(*row, kDistinct).as_int();
    const std::vector<plans::Cell>& octiles = cell_at(*row, kOctiles).list();
    for (std::size_t k = 0; k < 3 && k < octiles.size(); ++k) shape.octiles[k] = octiles[k].as_double();
    shape.repeats_squared = cell_at(*row, kRepeatsSquared).as_double();
    // A long tail on one side of 0 has its candidates judged on the log scale, those beyond the
    // limit there too; across 0 it excuses the column. A body skewed short of it has its tails read
    // on the log scale.
    const bool long_tail = core::datasets::extremes_expected(shape, core::datasets::kExcusingSkew);
    const double far_octile = shape.octiles[1] > 0.0 ? shape.octiles[2] : shape.octiles[0];
    const auto judged_value = [&](double value) {
      return !long_tail || core::datasets::beyond_on_log_scale(value, shape.octiles[1], far_octile, counting.threshold);
    };
    std::array<std::int64_t, 2> tail_candidates = judgement.candidates[j];
    if (long_tail) {
      std::vector<double> values;
      for (const auto& [value, held] : beyond[i].held) values.push_back(value);
      if (!core::datasets::log_scale_reads(counting.low[i], counting.high[i], values, counting.mean[i])) {
        out[i] = 0;
        continue;
      }
      tail_candidates = {0, 0};
      for (const auto& [value, held] : beyond[i].held) {
        if (judged_value(value)) tail_candidates[value > counting.mean[i] ? 0 : 1] += held;
      }
    }
    const std::array<bool, 2> logarithmic = logarithmic_sides(
        counting, i,
        core::datasets::tail_scale(core::datasets::extremes_expected(shape, core::datasets::kLogScaleSkew)));
    core::datasets::PeersMeasure peers{shape.distinct, shape.octiles[1], shape.octiles[2] > shape.octiles[0]};
    std::vector<double> candidate_distances;
    for (const auto& [value, held] : beyond[i].held) candidate_distances.push_back(std::fabs(value - peers.median));
    std::sort(candidate_distances.begin(), candidate_distances.end());
    const std::array<double, 2> edges = apart_edges(*row, tail_candidates, tail_cells, logarithmic, counting);
    std::int64_t kept = 0;
    for (const auto& [value, held] : beyond[i].held) {
      if (!judged_value(value)) continue;
      const bool upper = value > counting.mean[i];
      const std::size_t side = upper ? 0 : 1;
      // It continues its side's tail.
      if (core::datasets::outward_value(value, upper, logarithmic[side]) < edges[side]) continue;
      const auto at = std::lower_bound(multiplicities.begin(), multiplicities.end(), held) - multiplicities.begin();
      const std::size_t cells = first_peers + static_cast<std::size_t>(at) * kPeerCells;
      const double quantile = cell_at(*row, cells + kSpread).as_double();
      const double farthest_other = cell_at(*row, cells + kOthersFarthest).as_double();
      const double nearest = cell_at(*row, cells + kNearestBeyond).as_double();
      const double limit = counting.limit[i];
      const double spread = core::datasets::peers_spread(quantile, farthest_other, nearest, limit);
      const core::datasets::PeersSkew skew =
          core::datasets::peers_skew_read(core::datasets::candidates_apart(quantile, farthest_other, nearest, limit),
                                          cell_at(*row, cells + kOthersInBody).as_int() > 0);
      const core::datasets::PresentShape read = peers_shape(
          *row, cells + (skew == core::datasets::PeersSkew::kAll ? kAllShape : kOthersShape), counting.mean[i]);
      const double nearer =
          core::datasets::nearer_distance(std::fabs(value - peers.median), farthest_other, candidate_distances);
      // Peers that hold every row are the column itself.
      peers.whole_column = cell_at(*row, cells + kAllShape + kShapeRows).as_int() == counting.present[i];
      if (core::datasets::outlying_beside_measured_peers(value, spread, nearer, skew, read, peers, limit)) kept += held;
    }
    out[i] = kept;
  }
  return out;
}

}  // namespace pellar::spark::calculation_handlers
