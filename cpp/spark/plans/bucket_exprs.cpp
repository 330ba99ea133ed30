#include "spark/plans/bucket_exprs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <optional>

namespace pellar::spark::plans {

namespace {

// The number of `edges` (non-decreasing) at or below `value`, known to lie in [lo, hi]: a
// balanced tree of comparisons, so that a row takes log2 of the edges and the plan holds
// one comparison per edge.
Expr edges_at_or_below(const Expr& value, std::span<const double> edges, std::size_t lo, std::size_t hi) {
  if (lo == hi) return lit_int(static_cast<std::int64_t>(lo));
  const std::size_t mid = lo + (hi - lo + 1) / 2;
  return when(value.ge(lit_double(edges[mid - 1])), edges_at_or_below(value, edges, mid, hi))
      .otherwise(edges_at_or_below(value, edges, lo, mid - 1));
}

// The arithmetic guess of a value's bucket on nearly even edges, floor((v - e_0) / width) kept
// within the buckets. The quotient is cast to an int, which truncates: for a quotient at or
// above 0 that is its floor, and one below 0 is clamped to 0 either way. The cast spares every
// row a floor to a long and that long's own narrowing, the hottest code of a pass run cold.
Expr even_guess(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  const auto buckets = static_cast<std::int64_t>(edges.size() - 1);
  const double width = (edges.back() - edges.front()) / static_cast<double>(buckets);
  const Expr guess = ((value - numbers.real(edges.front())) / numbers.real(width)).cast("int");
  return call("least", {call("greatest", {guess, lit_int(0)}), numbers.whole(buckets - 1)});
}

// The bucket of a value in [e_0, e_n] on nearly even edges, from its guess: moved by one where
// a comparison with the actual edges (read from an array of literals) says so; a row costs two
// comparisons and the plan holds no per-edge node.
Expr even_bucket(const Expr& value, std::span<const double> edges, const Expr& guess, const PlanNumbers& numbers) {
  const auto buckets = static_cast<std::int64_t>(edges.size() - 1);
  const Expr all = double_array(edges);
  const Expr one = lit_int(1);
  const Expr lower = call("element_at", {all, guess + one});
  const Expr upper = call("element_at", {all, guess + lit_int(2)});
  const Expr below_last = (guess + one).lt(numbers.whole(buckets));
  return when(value.lt(lower), guess - one).when(below_last && value.ge(upper), guess + one).otherwise(guess);
}

bool usable_edges(std::span<const double> edges) {
  bool usable = edges.size() >= 2;
  for (const double edge : edges) usable = usable && !std::isnan(edge);
  return usable;
}

// Whether a value lies in [e_0, e_n] and is a number: the values that have a bucket.
Expr within_edges(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  return value.ge(numbers.real(edges.front())) && value.le(numbers.real(edges.back())) && !call("isnan", {value});
}

// An infinity beyond the edges (made of the finite values) counts in the outer bucket on its
// side, as in the in-memory histogram; null for any other value. Spark reads the texts as the
// infinities, which have no literal of their own.
Expr outer_bucket_of_infinity(const Expr& value, std::size_t buckets, const PlanNumbers& numbers) {
  const Expr positive = lit_text("Infinity").cast("double");
  const Expr negative = lit_text("-Infinity").cast("double");
  return when(value.eq(positive), numbers.whole(static_cast<std::int64_t>(buckets) - 1))
      .when(value.eq(negative), lit_int(0));
}

// The slot after `buckets` buckets (see `BeyondSlot`) of an infinity; null for any other value.
Expr infinity_slot(const Expr& value, std::int64_t buckets, const PlanNumbers& numbers) {
  const auto slot = [&](BeyondSlot at) { return numbers.whole(buckets + static_cast<std::int64_t>(at)); };
  return when(value.eq(lit_text("-Infinity").cast("double")), slot(BeyondSlot::kBelowInfinite))
      .when(value.eq(lit_text("Infinity").cast("double")), slot(BeyondSlot::kAboveInfinite));
}

// The slot after the buckets of a value beyond the edges (see `BeyondSlot`); null for any other
// value. NaN, which Spark orders above every number, has none.
Expr beyond_slot(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  const auto buckets = static_cast<std::int64_t>(edges.size() - 1);
  const auto slot = [&](BeyondSlot at) { return numbers.whole(buckets + static_cast<std::int64_t>(at)); };
  return infinity_slot(value, buckets, numbers)
      .when(value.lt(numbers.real(edges.front())), slot(BeyondSlot::kBelowFinite))
      .when(value.gt(numbers.real(edges.back())) && !call("isnan", {value}), slot(BeyondSlot::kAboveFinite));
}

// The bucket of a value within the edges (and a number), by a search of the edges or the
// arithmetic guess on nearly even ones; any value for the others.
Expr inner_bucket(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  if (nearly_even(edges)) return even_bucket(value, edges, even_guess(value, edges, numbers), numbers);
  return call("least", {edges_at_or_below(value, edges, 1, edges.size()) - lit_int(1),
                        lit_int(static_cast<std::int64_t>(edges.size() - 2))});
}

Expr range_between(const Expr& value, std::span<const double> bounds, std::size_t lo, std::size_t hi) {
  if (lo == hi) return lit_int(static_cast<std::int64_t>(lo));
  const std::size_t mid = lo + (hi - lo) / 2;
  return when(value.lt(lit_double(bounds[mid])), range_between(value, bounds, lo, mid))
      .otherwise(range_between(value, bounds, mid + 1, hi));
}

// `range_between` over the positions of one group's bounds, read from the array `all` at `offset`.
Expr grouped_range_between(const Expr& value, const Expr& all, const Expr& offset, std::size_t lo, std::size_t hi) {
  if (lo == hi) return lit_int(static_cast<std::int64_t>(lo));
  const std::size_t mid = lo + (hi - lo) / 2;
  const Expr bound = call("element_at", {all, offset + lit_int(static_cast<std::int64_t>(mid + 1))});
  return when(value.lt(bound), grouped_range_between(value, all, offset, lo, mid))
      .otherwise(grouped_range_between(value, all, offset, mid + 1, hi));
}

// A number held as described at `PlanNumbers`, of the literal's own type.
Expr held(const Expr& literal, const Expr& zero, const Expr& anchor) {
  const Expr one = call("shiftright", {call("isnan", {anchor}).cast("int"), value(Scalar::whole(1))}) + lit_int(1);
  return call("coalesce", {call("element_at", {call("array", {literal}), one}), zero});
}

}  // namespace

Expr PlanNumbers::real(double value) const {
  if (!anchor || !std::isfinite(value)) return lit_double(value);
  return held(lit_double(value), lit_double(0.0), *anchor);
}

Expr PlanNumbers::whole(std::int64_t value) const {
  if (!anchor) return lit_int(value);
  return held(lit_int(value), lit_int(0), *anchor);
}

bool nearly_even(std::span<const double> edges) {
  const std::size_t buckets = edges.size() - 1;
  const double width = (edges.back() - edges.front()) / static_cast<double>(buckets);
  if (!(width > 0.0) || !std::isfinite(width)) return false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0 && !(edges[i] > edges[i - 1])) return false;
    if (std::fabs(edges[i] - (edges.front() + static_cast<double>(i) * width)) > width / 4.0) return false;
  }
  return true;
}

Expr bucket_expr(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  // Bucket i holds [e_i, e_i+1), the last one [e_n-1, e_n]: with the edges at or below the
  // value counted, a value in [e_0, e_n) is in bucket count - 1 and e_n in the last bucket.
  if (!usable_edges(edges)) return null_lit().cast("int");
  return when(within_edges(value, edges, numbers), inner_bucket(value, edges, numbers))
      .otherwise(outer_bucket_of_infinity(value, edges.size() - 1, numbers));
}

Expr slotted_bucket_expr(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  if (edges.size() < 2) return null_lit().cast("int");
  if (!usable_edges(edges)) {
    // Edges of samples without a finite value: no value is within them, and none of the
    // samples' finite values lies beyond them; an infinity takes its slot still.
    return infinity_slot(value, static_cast<std::int64_t>(edges.size() - 1), numbers);
  }
  return when(within_edges(value, edges, numbers), inner_bucket(value, edges, numbers))
      .otherwise(beyond_slot(value, edges, numbers));
}

std::optional<Expr> bucket_guess(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers) {
  if (!usable_edges(edges) || !nearly_even(edges)) return std::nullopt;
  return when(within_edges(value, edges, numbers), even_guess(value, edges, numbers));
}

Expr bucket_from_guess(const Expr& value, std::span<const double> edges, const Expr& guess,
                       const PlanNumbers& numbers) {
  // A value without a bucket has no guess, and the comparisons with a missing guess give none
  // but for an infinity, counted in an outer bucket.
  return call("coalesce",
              {even_bucket(value, edges, guess, numbers), outer_bucket_of_infinity(value, edges.size() - 1, numbers)});
}

Expr slotted_bucket_from_guess(const Expr& value, std::span<const double> edges, const Expr& guess,
                               const PlanNumbers& numbers) {
  return call("coalesce", {even_bucket(value, edges, guess, numbers), beyond_slot(value, edges, numbers)});
}

Expr range_expr(const Expr& value, std::span<const double> bounds) {
  return range_between(value, bounds, 0, bounds.size());
}

GroupedBounds grouped_bounds(const std::vector<std::span<const double>>& bounds) {
  GroupedBounds out;
  for (const std::span<const double> one : bounds) out.width = std::max(out.width, one.size());
  for (const std::span<const double> one : bounds) {
    out.flat.insert(out.flat.end(), one.begin(), one.end());
    out.flat.insert(out.flat.end(), out.width - one.size(), std::numeric_limits<double>::max());
    out.counts.push_back(static_cast<std::int64_t>(one.size()));
  }
  return out;
}

Expr with_grouped_range(const Expr& values, const Expr& group, const Expr& value, const GroupedBounds& bounds,
                        std::vector<Expr> kept, const std::string& name, bool keep_bounds) {
  if (bounds.width == 0) {
    kept.push_back(lit_int(0).alias(name));
    return values.select(std::move(kept));
  }
  // The offset and the array in a projection of their own: the tree's every node reads them.
  std::vector<Expr> placed = kept;
  placed.push_back((group * lit_int(static_cast<std::int64_t>(bounds.width))).alias(kGroupedOffset));
  placed.push_back(double_array(bounds.flat).alias(kGroupedBounds));
  const Expr tree = grouped_range_between(value, field(kGroupedBounds), field(kGroupedOffset), 0, bounds.width);
  if (keep_bounds) {
    kept.push_back(field(kGroupedOffset));
    kept.push_back(field(kGroupedBounds));
  }
  // A padded bound lies above every bound, so only a value at or above all of them counts one.
  kept.push_back(call("least", {tree, call("element_at", {long_array(bounds.counts), group + lit_int(1)})})
                     .cast("int")
                     .alias(name));
  return values.select(std::move(placed)).select(std::move(kept));
}

}  // namespace pellar::spark::plans
