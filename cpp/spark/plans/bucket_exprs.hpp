#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "spark/plans/spark_expr.hpp"

namespace pellar::spark::plans {

// Bucket numbers computed inside Spark, row by row, as the in-memory histogram and the
// value-range splits assign them.

/// How a plan writes the numbers its buckets are computed from. As literals (the default) each
/// is a constant of the plan's generated code, so that plans of the same steps over other
/// numbers generate, compile and warm a class each. Held, each is read from a one-item array,
/// which the generated code refers to rather than writes out, at an index Spark cannot fold
/// (computed from `anchor`, a double Column of the row, and always 1), and never null: plans of
/// the same steps over the same column types then generate the same code, compiled once.
struct PlanNumbers {
  std::optional<Expr> anchor;

  Expr real(double value) const;
  Expr whole(std::int64_t value) const;
};

/// The bucket of `value` (a double Column) among `edges` as the in-memory histogram counts
/// it: [e_i, e_i+1), the last bucket closed, -inf below the first edge in the first bucket and
/// +inf above the last in the last; null for a value in no bucket (and for every value when
/// the edges hold NaN or are fewer than two).
Expr bucket_expr(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers = {});

/// For nearly even `edges` (see `nearly_even`), the first step of `bucket_expr`: the
/// arithmetic guess of the bucket of a value that has one, null for any other value; none for
/// other edges. A plan that computes it once in a projection of its own reads it several times
/// through `bucket_from_guess`, which keeps the text the JVM parses and optimizes short.
std::optional<Expr> bucket_guess(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers = {});

/// `bucket_expr(value, edges)` from `guess`, a Column holding `bucket_guess(value, edges)`.
Expr bucket_from_guess(const Expr& value, std::span<const double> edges, const Expr& guess,
                       const PlanNumbers& numbers = {});

/// The slots after the buckets in which `slotted_bucket_expr` puts a value beyond the edges, the
/// number of buckets + each: -inf, +inf, a finite value below the first edge and one above the
/// last.
enum class BeyondSlot : std::int64_t { kBelowInfinite, kAboveInfinite, kBelowFinite, kAboveFinite };
inline constexpr std::int64_t kBeyondSlots = 4;

/// `bucket_expr` for edges that need not reach every finite value of the samples (given ones): a
/// value beyond the edges, infinite or finite, takes its slot after the buckets (`BeyondSlot`),
/// so that the driver, once it knows whether a finite value of the samples lies beyond an edge,
/// decides where their infinities count (`core::calculation_handlers::outer_infinities`); null
/// for NaN and null. Edges holding NaN (those of samples without a finite value) hold no value
/// and leave none beyond them but the infinities; fewer than two edges have no slot.
Expr slotted_bucket_expr(const Expr& value, std::span<const double> edges, const PlanNumbers& numbers = {});

/// `slotted_bucket_expr(value, edges)` from `guess`, a Column holding `bucket_guess(value, edges)`.
Expr slotted_bucket_from_guess(const Expr& value, std::span<const double> edges, const Expr& guess,
                               const PlanNumbers& numbers = {});

/// Whether the edges increase strictly and each lies within a quarter bucket of the evenly
/// spaced position: then the arithmetic guess of a bucket is at most one bucket off.
bool nearly_even(std::span<const double> edges);

/// The index of the range of `value` among the sorted, distinct `bounds`: the number of
/// bounds at or below it, as a balanced tree of comparisons (log2 of the ranges per row).
Expr range_expr(const Expr& value, std::span<const double> bounds);

/// The bounds of several groups in one array, for `with_grouped_range`: each group's sorted,
/// distinct, finite bounds in turn, each padded to `width` with the largest finite double.
struct GroupedBounds {
  std::vector<double> flat;
  std::vector<std::int64_t> counts;  ///< per group, its own bounds
  std::size_t width = 0;
};
GroupedBounds grouped_bounds(const std::vector<std::span<const double>>& bounds);

/// `range_expr(value, bounds of g)` for a row of the group `group` (a 0-based int Column):
/// `values` with the fields `kept`, then that index as `name` (an int). One tree of comparisons
/// serves every group, each reading its bound from the groups' one array at the group's
/// offset, so that the plan holds one comparison per bound of the largest group, not per
/// bound of every group; the index is clamped to the group's own bounds, which the padding
/// follows. With `keep_bounds` (and bounds to keep), the group's offset and the one array stay
/// beside the index as `kGroupedOffset` and `kGroupedBounds`, for a later step that reads the
/// same bounds: `element_at(kGroupedBounds, kGroupedOffset + i)` is the group's i-th bound.
inline constexpr const char* kGroupedOffset = "grouped_offset";
inline constexpr const char* kGroupedBounds = "grouped_bounds";
Expr with_grouped_range(const Expr& values, const Expr& group, const Expr& value, const GroupedBounds& bounds,
                        std::vector<Expr> kept, const std::string& name, bool keep_bounds = false);

}  // namespace pellar::spark::plans
