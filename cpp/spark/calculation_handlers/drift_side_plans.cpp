/*
 * Builds the Spark queries that measure a score column under many row conditions at once, and
 * reads their collected rows back into numbers per side. Binned drift takes two passes: the rows
 * of node_summary_plan become summaries, side_edges derives bucket edges from them,
 * node_buckets_plan counts rows per bucket, and node_counts_from and side_shares complete the
 * answer. Summaries, edges and counts are matched by side index alone, so both passes need the
 * same conditions in the same order. The remaining functions count rows and hits per condition in
 * one-row aggregates and pack several such aggregates into one query.
 */
#include "spark/calculation_handlers/drift_side_plans.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <utility>

#include "core/algorithms/trees/condition_groups.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "spark/calculation_handlers/column_aggregates.hpp"
#include "spark/calculation_handlers/datetime_numbers.hpp"
#include "spark/plans/bucket_exprs.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::calculation_handlers {

using plans::call;
using plans::cell_at;
using plans::col;
using plans::Expr;
using plans::field;
using plans::lit_int;

namespace {

std::string type_of(const SideFrame& frame) {
  auto found = frame.types.find(frame.score);
  return found == frame.types.end() ? std::string() : found->second;
}

// The score feature as the handler reads it: a double.
Expr score_value(const SideFrame& frame) { return binned_score(col(frame.score), type_of(frame)); }

}  // namespace

bool binned_score_type(const std::string& type) {
  return plans::is_numeric_type(type) || type == "timestamp" || type == "date";
}

Expr binned_score(const Expr& column, const std::string& type) {
  // Spark has no useful plain cast from a date to a double, so dates are converted separately; a
  // timestamp casts to its seconds.
  return type == "date" ? datetime_nanoseconds(column, type) : column.cast("double");
}

SideEdges side_edges(std::span<const SideSummary> base, std::span<const SideSummary> comparison,
                     std::optional<int> bins) {
  SideEdges out;
  out.edges.resize(base.size());
  out.measured.assign(base.size(), false);
  // Both spans are indexed by the base's size, so comparison must hold at least as many sides.
  for (std::size_t s = 0; s < base.size(); ++s) {
    const SideSummary& first = base[s];
    const SideSummary& second = comparison[s];
    // The side keeps an empty edge list and measured false; later steps test measured before they
    // touch the edges.
    if (first.rows == 0 || second.rows == 0) continue;
    // The default depends on all rows of the side in both datasets, those with a missing score
    // included.
    const int count = bins ? *bins : core::calculation_handlers::default_bucket_count(first.rows + second.rows);
    // One set of edges spans both datasets, which is what makes their bucket shares comparable one
    // by one.
    out.edges[s] = core::calculation_handlers::equal_width_edges(count, merged_low(first.low, second.low),
                                                                 merged_high(first.high, second.high));
    bool increasing = true;
    for (std::size_t i = 1; i < out.edges[s].size(); ++i) {
      // Equal neighbours pass: edges 0, 1, 1 are accepted, while 0, 2, 1 leave the side
      // unmeasured.
      increasing = increasing && !(out.edges[s][i - 1] > out.edges[s][i]);
    }
    out.measured[s] = increasing;  // else the handler's own error, should the search ask
  }
  return out;
}

std::vector<SideShares> side_shares(std::span<const SideSummary> base, std::span<const SideSummary> comparison,
                                    const SideEdges& edges, std::span<const std::vector<std::int64_t>> base_counts,
                                    std::span<const std::vector<std::int64_t>> comparison_counts) {
  std::vector<SideShares> out(base.size());
  for (std::size_t s = 0; s < base.size(); ++s) {
    out[s].base_rows = base[s].rows;
    out[s].comparison_rows = comparison[s].rows;
    if (!edges.measured[s]) continue;
    out[s].measured = true;
    // A side without present values has no shares (the handler's empty list).
    out[s].base_shares = shares_of(base_counts[s], base[s].present);
    // The total is the present values, not the rows: with 10 rows of which 8 have a score, the
    // counts are taken relative to 8.
    out[s].comparison_shares = shares_of(comparison_counts[s], comparison[s].present);
  }
  return out;
}

namespace {

// The sides of a node in runs of at most `kSidesPerProjection`.
std::vector<core::algorithms::trees::ConditionGroup> projection_runs(std::size_t sides) {
  return core::algorithms::trees::condition_groups(sides, kSidesPerProjection);
}

Expr union_of(std::vector<Expr> parts) {
  // There is no front() to start from when the list is empty, as happens if tagged_side_aggregates
  // gets no frames. node_buckets_plan checks for that case itself and returns nothing instead.
  if (parts.empty()) throw std::invalid_argument("no side to ask");
  Expr out = std::move(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) out = out.union_all(parts[i]);
  return out;
}

}  // namespace

Expr tagged_side_aggregates(std::span<const SideFrame> frames,
                            const std::function<std::vector<Expr>(const SideFrame&)>& columns,
                            const std::function<Expr(Expr)>& aggregate) {
  std::vector<Expr> parts;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const SideFrame& frame = frames[k];
    for (const core::algorithms::trees::ConditionGroup& run : projection_runs(frame.conditions.size())) {
      std::vector<Expr> tags;
      for (std::size_t s = run.begin; s < run.end; ++s) {
        // Without an otherwise branch a condition that is false or null gives null, which
        // array_compact removes before explode. A row meeting sides 0 and 2 of three goes from (0,
        // null, 2) to (0, 2) and comes out twice; a row meeting none disappears. The literal is
        // the side's index in the whole node, not in the run, so the unioned results need no
        // renumbering.
        tags.push_back(plans::when(plans::condition_expr_of_text(frame.conditions[s], frame.types),
                                   lit_int(static_cast<std::int64_t>(s))));
      }
      std::vector<Expr> items = {lit_int(static_cast<std::int64_t>(k)).alias("k"),
                                 call("explode", {call("array_compact", {call("array", std::move(tags))})}).alias("s")};
      for (Expr& item : columns(frame)) items.push_back(std::move(item));
      parts.push_back(aggregate(plans::input_frame(k).select(std::move(items))));
    }
  }
  return union_of(std::move(parts));
}

Expr node_summary_plan(std::span<const SideFrame> frames) {
  const auto value = [](const SideFrame& frame) {
    const Expr column = col(frame.score);
    // Present when neither null nor NaN.
    Expr kept = column.is_not_null();
    if (plans::is_floating_type(type_of(frame))) kept = kept && !call("isnan", {column});
    // A missing score becomes null rather than dropping the row: count(1) still counts it for the
    // side, while count(v) skips it.
    return std::vector<Expr>{plans::when(kept, score_value(frame)).alias("v")};
  };
  return tagged_side_aggregates(frames, value, [](Expr rows) {
    // Only the extremes go through finite_value; the present count uses v itself, so a value left
    // out of the extremes can still count as present.
    const Expr finite = plans::finite_value(field("v"));
    // The two keys and four aggregates come out in the order k, s, rows, present, low, high, which
    // node_summaries_from reads by position. Change both together.
    return rows.group_by({field("k"), field("s")})
        .agg({call("count", {lit_int(1)}), call("count", {field("v")}), call("min", {finite}), call("max", {finite})});
  });
}

std::vector<std::vector<SideSummary>> node_summaries_from(std::span<const plans::Row> rows, std::size_t datasets,
                                                          std::size_t sides) {
  // A side no row falls in: the aggregate of no rows (no values, no extremes).
  const double none = plans::Scalar::null().as_double();
  // Filled beforehand because grouping returns no row for a side that no row falls in.
  std::vector<std::vector<SideSummary>> out(datasets, std::vector<SideSummary>(sides, SideSummary{0, 0, none, none}));
  for (const plans::Row& row : rows) {
    const std::int64_t k = cell_at(row, 0).as_int(-1);
    const std::int64_t s = cell_at(row, 1).as_int(-1);
    // A key that reads as the fallback -1, or lies outside the requested sizes, is skipped rather
    // than used as an index.
    if (k < 0 || s < 0 || static_cast<std::size_t>(k) >= datasets || static_cast<std::size_t>(s) >= sides) continue;
    out[static_cast<std::size_t>(k)][static_cast<std::size_t>(s)] = {
        cell_at(row, 2).as_int(), cell_at(row, 3).as_int(), cell_at(row, 4).as_double(), cell_at(row, 5).as_double()};
  }
  return out;
}

std::optional<Expr> node_buckets_plan(std::span<const SideFrame> frames,
                                      std::span<const std::vector<SideSummary>> summaries, const SideEdges& edges) {
  std::vector<Expr> parts;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const SideFrame& frame = frames[k];
    std::vector<std::size_t> counted;
    for (std::size_t s = 0; s < frame.conditions.size(); ++s) {
      // Decided per dataset: a measured side whose scores are all missing in one dataset is
      // counted only in the other.
      if (edges.measured[s] && summaries[k][s].present != 0) counted.push_back(s);
    }
    for (const core::algorithms::trees::ConditionGroup& run : projection_runs(counted.size())) {
      std::vector<Expr> items;
      for (std::size_t i = run.begin; i < run.end; ++i) {
        // Runs cover positions in counted, not side numbers. With counted = {1, 4, 5}, position 1
        // stands for side 4, and that number is what the row must carry.
        const std::size_t s = counted[i];
        const Expr condition = plans::condition_expr_of_text(frame.conditions[s], frame.types);
        const Expr bucket = plans::bucket_expr(score_value(frame), edges.edges[s]);
        // Side and bucket travel in one struct so that a single explode yields both. The struct is
        // null only when the condition does not hold.
        items.push_back(plans::when(
            condition, call("struct", {lit_int(static_cast<std::int64_t>(s)).alias("s"), bucket.alias("b")})));
      }
      // A struct with a null bucket is itself not null, so array_compact keeps it; the later
      // filter on b is what removes values without a bucket before counting.
      parts.push_back(
          plans::input_frame(k)
              .select({call("explode", {call("array_compact", {call("array", std::move(items))})}).alias("e")})
              .select(
                  {lit_int(static_cast<std::int64_t>(k)).alias("k"), field("e.s").alias("s"), field("e.b").alias("b")})
              .filter(field("b").is_not_null())
              .group_by({field("k"), field("s"), field("b")})
              .count());
    }
  }
  if (parts.empty()) return std::nullopt;
  return union_of(std::move(parts));
}

std::vector<std::vector<std::vector<std::int64_t>>> node_counts_from(
    std::span<const plans::Row> rows, std::span<const std::vector<SideSummary>> summaries, const SideEdges& edges) {
  std::vector<std::vector<std::vector<std::int64_t>>> out(summaries.size());
  for (std::size_t k = 0; k < summaries.size(); ++k) {
    out[k].resize(summaries[k].size());
    for (std::size_t s = 0; s < summaries[k].size(); ++s) {
      // The query returns no row for an empty bucket, so zeros are set first. Four edges give
      // three buckets. Sides that were not asked for keep an empty list.
      if (edges.measured[s] && summaries[k][s].present != 0) out[k][s].assign(edges.edges[s].size() - 1, 0);
    }
  }
  for (const plans::Row& row : rows) {
    const std::int64_t k = cell_at(row, 0).as_int(-1);
    const std::int64_t s = cell_at(row, 1).as_int(-1);
    const std::int64_t b = cell_at(row, 2).as_int(-1);
    if (k < 0 || s < 0 || b < 0 || static_cast<std::size_t>(k) >= out.size()) continue;
    auto& sides = out[static_cast<std::size_t>(k)];
    if (static_cast<std::size_t>(s) >= sides.size()) continue;
    std::vector<std::int64_t>& side = sides[static_cast<std::size_t>(s)];
    // The bound also drops a row for a side that was not counted, since its list has size zero.
    if (static_cast<std::size_t>(b) < side.size()) side[static_cast<std::size_t>(b)] = cell_at(row, 3).as_int();
  }
  return out;
}

Expr condition_counts_plan(const std::vector<std::string>& conditions, const plans::ColumnTypes& types,
                           std::size_t frame) {
  std::vector<Expr> aggregates;
  for (const std::string& text : conditions) {
    // count skips nulls, so this counts the rows where the condition holds. Conditions may
    // overlap, as each has its own column, and an aggregate without grouping returns one row of
    // zeros even for an empty frame.
    aggregates.push_back(call("count", {plans::when(plans::condition_expr_of_text(text, types), lit_int(1))}));
  }
  return plans::input_frame(frame).agg(std::move(aggregates));
}

std::vector<std::int64_t> condition_counts_from(const plans::Row& row, std::size_t conditions) {
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < conditions; ++i) out.push_back(cell_at(row, i).as_int());
  return out;
}

Expr rule_hit(const HitRule& rule, const std::string& predicted, const std::string& target) {
  return plans::col(predicted).eq(rule.predicted ? plans::lit(*rule.predicted) : plans::col(target));
}

std::optional<Expr> rule_among(const HitRule& rule, const std::string& target) {
  if (!rule.among) return std::nullopt;
  return plans::col(target).eq(plans::lit(*rule.among));
}

std::vector<Expr> rule_groups(const HitRule& rule) {
  // An empty list tells condition_hits_plan to count each condition once, without splitting it by
  // group.
  if (rule.protected_column.empty()) return {};
  return {plans::col(rule.protected_column).is_in(rule.privileged),
          plans::col(rule.protected_column).is_in(rule.unprivileged)};
}

Expr condition_hits_plan(const std::vector<std::string>& conditions, const std::string& predicted,
                         const std::string& target, const plans::ColumnTypes& types, const HitRule& rule,
                         std::size_t frame) {
  const Expr hit = rule_hit(rule, predicted, target);
  const std::optional<Expr> among = rule_among(rule, target);
  const std::vector<Expr> groups = rule_groups(rule);
  std::vector<Expr> aggregates;
  for (const std::string& text : conditions) {
    const Expr condition =
        among ? plans::condition_expr_of_text(text, types) && *among : plans::condition_expr_of_text(text, types);
    // Each call appends exactly two columns, rows and then hits. condition_hits_from relies on
    // this when it reads columns 2 * i and 2 * i + 1.
    auto count_rows = [&](const Expr& rows) {
      aggregates.push_back(call("count", {plans::when(rows, lit_int(1))}));
      aggregates.push_back(call("count", {plans::when(rows && hit, lit_int(1))}));
    };
    if (groups.empty()) count_rows(condition);
    // With groups the undivided condition is not counted. Two conditions give eight columns: rows
    // and hits for the privileged group of the first, the same for its unprivileged group, then
    // the second condition likewise.
    for (const Expr& group : groups) count_rows(condition && group);
  }
  return plans::input_frame(frame).agg(std::move(aggregates));
}

std::vector<ConditionHits> condition_hits_from(const plans::Row& row, std::size_t conditions) {
  std::vector<ConditionHits> out;
  for (std::size_t i = 0; i < conditions; ++i)
    out.push_back({cell_at(row, 2 * i).as_int(), cell_at(row, 2 * i + 1).as_int()});
  return out;
}

std::vector<ConditionHits> group_hits_from(const plans::Row& row, std::size_t conditions) {
  // Each group is read as if it were a condition of its own. Three conditions give six answers,
  // and those of condition i stand at 2 * i and 2 * i + 1.
  return condition_hits_from(row, 2 * conditions);
}

Expr counts_in_one_query(const std::vector<Expr>& aggregates) {
  std::optional<Expr> out;
  for (const Expr& aggregate : aggregates) {
    // The arguments hold the receiver first, so fewer than two means there is no count to pack.
    if (aggregate.kind != Expr::Kind::kMethod || aggregate.method != plans::Method::kAgg || aggregate.args.size() < 2) {
      throw std::invalid_argument("only aggregates of counts are asked in one query");
    }
    // The receiver, then the counts.
    std::vector<Expr> counts(aggregate.args.begin() + 1, aggregate.args.end());
    // A union needs matching columns, and aggregates may hold different numbers of counts. Packing
    // each into a single array column gives them all the same shape.
    Expr row = aggregate.args.front().agg({call("array", std::move(counts)).alias("counts")});
    out = out ? out->union_all(row) : std::move(row);
  }
  if (!out) throw std::invalid_argument("no aggregate to ask");
  return *out;
}

std::vector<Expr> counts_in_queries(const std::vector<Expr>& aggregates, std::size_t per_query) {
  std::vector<Expr> out;
  for (const core::algorithms::trees::ConditionGroup& part :
       core::algorithms::trees::condition_groups(aggregates.size(), per_query)) {
    // The braces build a vector from the iterator pair, copying the run from begin up to but not
    // including end.
    out.push_back(counts_in_one_query({aggregates.begin() + static_cast<std::ptrdiff_t>(part.begin),
                                       aggregates.begin() + static_cast<std::ptrdiff_t>(part.end)}));
  }
  // With no aggregates the loop never reaches counts_in_one_query, so its check for an empty list
  // cannot apply and the test is repeated here.
  if (out.empty()) throw std::invalid_argument("no aggregate to ask");
  return out;
}

std::vector<plans::Row> counts_of_rows(std::span<const plans::Row> rows) {
  std::vector<plans::Row> out;
  // Unpacks the array in column 0 into a row of its own, so condition_counts_from and
  // condition_hits_from can read it by the same positions as a row of the original aggregate.
  for (const plans::Row& row : rows) out.push_back(cell_at(row, 0).list());
  return out;
}

}  // namespace pellar::spark::calculation_handlers
