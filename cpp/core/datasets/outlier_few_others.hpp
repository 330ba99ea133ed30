#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pellar::core::datasets {

// Beside a point mass at 0 (the zeros of a column of amounts), too few other values to read a body
// of their own (fewer than `kFewestOtherValues`) leave the column read as it is: the zeros make its
// deviation narrow, and every amount of 15 beside 485 zeros lies beyond its bound. The amounts are
// judged among themselves instead, on their log scale where they all lie on one side of 0, by a rule
// that holds its level on a normal sample however small (the generalized extreme Studentized
// deviate of Rosner, one-sided): the zeros are never outliers, and a value planted far beyond the
// largest amount still is.

/// The fewest values beside the point mass that are judged among themselves: fewer are read with
/// the column (a column of zeros with one planted amount keeps it).
inline constexpr std::size_t kFewestJudgedAmongThemselves = 5;

/// Whether the values beside a point mass `mass` held by `mass_rows` of `present` rows, which lie
/// from `low` to `high` together with it, are judged among themselves: the mass is 0, the others are
/// fewer than `kFewestOtherValues` and at least `kFewestJudgedAmongThemselves`, and they all lie on
/// one side of 0.
bool judged_among_few_others(std::optional<double> mass, std::int64_t present, std::int64_t mass_rows, double low,
                             double high);

/// The value that a Student t of `degrees` degrees of freedom exceeds with probability `upper`
/// (in (0, 1/2]).
double student_t_upper_quantile(double upper, double degrees);

/// The generalized ESD's critical value for the most extreme of `remaining` values at the
/// one-sided `level` per step: (m - 1) t / sqrt(m (m - 2 + t^2)), t the Student t quantile of
/// m - 2 degrees at level / m.
double extreme_deviate_bound(std::size_t remaining, double level);

/// Which of the `candidates` (values among `others`, the values beside a point mass at 0, all on
/// one side of it) stand apart from the others: of the others' logarithms of their distances from
/// 0, ordered outwards, the i most extreme are apart for the largest i up to the candidates' rows
/// (at most half of the others) whose i-th most extreme lies beyond `extreme_deviate_bound` of the
/// values not yet set aside, from their mean in units of their standard deviation, at `level`.
/// One step's answer for every candidate at least as far out as the i-th.
std::vector<bool> apart_among_few_others(std::span<const double> others, std::span<const double> candidates,
                                         double level);

}  // namespace pellar::core::datasets
