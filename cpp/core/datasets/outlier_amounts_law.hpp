#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace pellar::core::datasets {

// The amounts beside a point mass at 0 that is a column's whole body (90% zeros) judged by their
// own law. Read as their values are, with the zeros, a log-normal tail of amounts passes the
// exponential gap by chance: its largest amount often lies three or four times the next (clean
// columns of 90 amounts of sigma 1.5 flagged on a third of seeds). Their own law, fitted from the
// logarithms' quantiles, tells how far its largest values reach: on the law's cumulative hazard
// (-ln of its survival) every law's tail is exponential of unit spread, and the j largest stand
// apart from the rest where j times the gap below them passes ln(c / level) over c such readings.

/// The fewest amounts whose law is read: of 75, the logarithms' octile skewness spreads by 0.12,
/// more than half as far as a log-normal tail's (0) and a Weibull tail's (`kWeibullLogSkew`) lie
/// apart. Of 60 to 75 amounts (500 rows beside 90% zeros) the rule lost plants the gap on their
/// values finds, and flagged as many clean columns.
inline constexpr std::size_t kFewestAmountsOfLaw = 75;

/// Whether the `count` values beside a point mass `mass` that is a column's whole body, the least
/// of them `low`, are judged by their own law: the mass is 0, and they are `kFewestAmountsOfLaw` at
/// least, all above it.
bool amounts_law_reads(std::optional<double> mass, std::size_t count, double low);

/// The octile skewness of the logarithms of Weibull amounts of any shape (of exponential ones):
/// (ln ln 8 + ln ln 8/7 - 2 ln ln 2) / (ln ln 8 - ln ln 8/7).
inline constexpr double kWeibullLogSkew = -0.199705;

/// The law of a column's amounts: log-normal where their logarithms' octile skewness lies nearer
/// a normal body's (0) than a Weibull tail's, Weibull otherwise (exponential, gamma and Weibull
/// amounts, whose logarithms lie skewed below their median); read from the logarithms' 1/8, 1/2
/// and 7/8 quantiles. Not `read` where those have no width.
struct AmountsLaw {
  bool read = false;
  bool log_normal = false;
  double median = 0.0;  ///< of the logarithms
  double width = 0.0;   ///< between the logarithms' octiles
};
AmountsLaw amounts_law(std::span<const double> log_octiles);

/// The law's cumulative hazard at an amount (above 0).
double amounts_hazard(const AmountsLaw& law, double amount);

/// Of `largest`, the largest of `count` amounts (from the largest down), the amount at and beyond
/// which they stand apart under the law:
/// the most extreme j do where j times their hazard gap to the next passes ln(c / `level`), c
/// being those beyond the threshold there (`threshold`, the hazard of a normal value that many
/// deviations out) or, read again, those beyond the bound the largest of `count` such amounts
/// crosses at `level` (at least 1 each); +infinity where none does.
double apart_under_amounts_law(std::span<const double> largest, const AmountsLaw& law, std::size_t count,
                               double threshold, double level);

/// A long tail alone (no point mass beside it) whose logarithms lie skewed below their median, as
/// those of a Weibull tail of shape below 1 do, holds its largest values closer together on the log
/// scale than the spacings below them: there the gap below a value ten times the largest of 500
/// amounts of shape 0.5 passes the exponential factor on no seed of 30. On the law's cumulative
/// hazard the tail is exponential of unit spread again, and the gap reads it. The fitted shape
/// (the exponential logarithms' octile width over the law's) lies below `kLongWeibullShape`: of
/// 500 exponential amounts (shape 1) it falls below 1 on about half of the samples, whose fitted
/// hazard then grows too fast at the top.
inline constexpr double kLongWeibullShape = 0.9;

/// Whether `law` is such a tail: Weibull, read, of a fitted shape below `kLongWeibullShape`.
bool long_weibull_tail(const AmountsLaw& law);

/// Of `largest`, the largest amounts of a column (from the largest down), the first `candidates` of
/// them beyond the column's bound, the amount at and beyond which they stand apart on the law's
/// cumulative hazard: the gap below those of the candidates beyond the hazard of a normal value
/// `threshold` deviations out (at least 1) against the spacings below them (`apart_edge` at
/// `level`); +infinity where none does.
double apart_on_law_scale(std::span<const double> largest, const AmountsLaw& law, std::size_t candidates,
                          double threshold, double level);

/// The amount at and beyond which the candidates of a long tail alone, all above 0, stand apart from
/// it on its own scales, each at half of `level`: beyond its reach on the log scale, where it is a
/// power law's exponential tail (`apart_beyond_tail_reach`), or, where its logarithms read a Weibull
/// law of shape below `kLongWeibullShape`, on that law's cumulative hazard (`apart_on_law_scale`).
/// `largest` are the column's largest values from the largest down, the first `candidates` of them
/// beyond its bound; +infinity where none stands apart.
double long_tail_edge_on_own_scales(std::span<const double> largest, const AmountsLaw& law, std::size_t candidates,
                                    double threshold, double level);

}  // namespace pellar::core::datasets
