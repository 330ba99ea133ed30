#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pellar::core::datasets {

// The centre and spread that the median-absolute-deviation and interquartile outlier rules read
// of a column's present values. A value lies `k` spreads beyond the centre's range to be an
// outlier.
//
// Where more than a quarter of a column is one value (a default, a zero of amounts, the commonest
// count) that value holds a quartile or the median. Held by more than half, it makes the median
// absolute deviation 0 and the quartiles meet at it, or, where it lies at one end of the column,
// one quartile is that value and the other one of the few values nearest it: a spread of 0, or of
// those few, makes every other value an outlier, however close, or hides a far one. Held by a
// quarter to a half, it draws the quartiles and half the distances from the median in among its
// nearest neighbours (45% zeros in the middle of a normal column leave a spread a fifth of the
// others' own, and flag two thirds of them). The repeated value is then a point mass, and the rule is applied to the
// other values as to a column of their own: their centre and spread, the centre reaching over to
// the repeated value, which is never an outlier itself. On clean columns the other values are
// flagged at the rate the rule flags a clean column of their distribution (0.7% of a normal one
// for the interquartile rule, 4.3% for the median rule at 3), and a value planted beyond their
// tail is found. Where the other values are too few to hold a spread of their own, or are
// themselves mostly one value (counts of a small mean), the spread is the median distance of the
// other values from the repeated one (the lower middle one of an even count, so that of two
// others a far one does not set it) and the centre that value, widened by that distance on each
// side for the quartiles (a normal sample's quartiles lie one median deviation from its median).
// Every spread is 0 only where every value is the repeated one.

/// A centre running from `low` to `high` (one point for the median rules) and the spread that
/// measures distances beyond it; NaN throughout where no value is present.
struct RobustBand {
  double low;
  double high;
  double spread;
};

/// Whether a value held by `held` of `present` values is a point mass: by more than a quarter of
/// them and by more than one.
bool holds_point_mass(std::int64_t held, std::int64_t present);

/// The value held by more than a quarter of the `present` values and by more than one (the one
/// held most where two are), found at the order positions beside their quartiles and median;
/// nothing where none is (each of three distinct values is a third of them, and none repeats).
/// The z-score rules read this one, which a backend counting each value's rows reads alike.
std::optional<double> point_mass(std::span<const double> present);

/// The point mass the quartile and deviation bands read: `point_mass`, else a spike among the
/// values: the value held most, more than twice as often as any other value, by more than 1% of
/// them, strictly between the others' smallest and largest values (a tenth of zeros in the middle
/// of a normal column draws its quartiles and deviation in by degrees, flagging 1.9% and 7.8% of
/// the others instead of 0.7% and 4.4%, and a quarter of them 6.6% and 16%: read as a point mass,
/// the others are flagged alike from 5% to a half). Nothing where none is (counts whose commonest
/// value is held about as often as the next; zeros below amounts, which leave the quartiles be).
std::optional<double> spread_point_mass(std::span<const double> present);

/// The fewest other values whose own spread is read.
inline constexpr std::size_t kFewestOtherValues = 30;

/// The band of a median-absolute-deviation rule over the present values around their `median`:
/// the median as its centre and the unscaled median absolute deviation, or, where a value is a
/// point mass (`spread_point_mass`), the band of the values other than it as described above.
RobustBand median_band(std::span<const double> present, double median);

/// The band of an interquartile rule over the present values whose linear quartiles are `q1` and
/// `q3`: [q1, q3] and q3 - q1, or, where a value is a point mass (`spread_point_mass`), the band of the
/// values other than it as described above. NaN throughout where a quartile is NaN.
RobustBand quartile_band(std::span<const double> present, double q1, double q3);

/// The distance of `value` beyond the band's centre, in spreads (0 within it; NaN where the value
/// or the band is NaN, and 0 / 0 where the spread is 0).
double spreads_beyond(const RobustBand& band, double value);

/// The quartiles of a column's present values (linear quantiles), the band `quartile_band` reads
/// from them, and the fences `factor` spreads below and above its centre (NaN throughout where no
/// value is present).
struct QuartileFences {
  double q1;
  double q3;
  RobustBand band;
  double lower;
  double upper;
};
QuartileFences quartile_fences(std::span<const double> present, double factor = 1.5);

}  // namespace pellar::core::datasets
