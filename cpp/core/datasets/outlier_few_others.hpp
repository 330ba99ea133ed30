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

/// Whether the values beside zeros that hold more than half of the `present` rows (`zero_rows`),
/// lying from `low` to `high` together with them, are few counts of events judged by their own law
/// (`few_counts_limit`): they are judged among themselves (`judged_among_few_others`) and every
/// value is a non-negative whole number (`whole_non_negative`). The column's own counts and moments
/// do not judge them: read over the zeros and all, their law is that of a mean of a few hundredths,
/// whose tail ends below the largest of some fifteen clean Poisson counts of mean 4 on 8 samples
/// of 200.
bool few_counts_beside_zeros(std::int64_t present, std::int64_t zero_rows, double low, double high,
                             bool whole_non_negative);

/// The count at and beyond which the `counts` (the values beside the zeros of a column of few
/// counts, `few_counts_beside_zeros`) are outliers: the least count that the largest of that many
/// counts of the widest law the excuse of counts admits (`count_tail_limit` of their mean and twice
/// that as the variance) reaches with probability below `level`, their mean and variance read
/// without the rows of their largest value, which a planted count would be. Nothing where the
/// others do not read as counts of events (their mean at `kCountMeanBound` or more, or their
/// variance beyond `kCountDispersionBound` times it; fewer variances are the truncated law's).
std::optional<double> few_counts_limit(std::span<const double> counts, double level);

/// The value that a Student t of `degrees` degrees of freedom exceeds with probability `upper`
/// (in (0, 1/2]).
double student_t_upper_quantile(double upper, double degrees);

/// The distance, in standard deviations of `reference` normal values from their mean, beyond which
/// the largest of them and one more value lies with probability `level`: the Student t quantile of
/// reference - 1 degrees at level / (reference + 1) (one value of reference + 1, Bonferroni) times
/// sqrt(1 + 1 / reference), the spread of a new value about the reference's mean.
double prediction_deviate_bound(std::size_t reference, double level);

/// Which of the `candidates` (values among `others`, the values beside a point mass at 0, all on
/// one side of it) stand apart from the others, on the logarithms of their distances from 0 (the
/// generalized extreme Studentized deviate of Rosner, one-sided, each distinct value a step): from
/// the farthest outwards, each candidate value, all of its rows set aside with those beyond it, is
/// judged beside the values below it (at least half of the others and 3), and it and every value
/// beyond it are apart where some value as far out or farther lies beyond `prediction_deviate_bound`
/// of them, each step at `level` over the number of candidate values (a clean sample is flagged at
/// most at `level`). Five rows planted at one value are one step, judged beside the amounts alone.
std::vector<bool> apart_among_few_others(std::span<const double> others, std::span<const double> candidates,
                                         double level);

}  // namespace pellar::core::datasets
