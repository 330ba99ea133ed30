#include "core/measures/ks_distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/measures/ks_distribution_internal.hpp"

namespace pellar::core::measures {
namespace {

struct SfCase {
  std::int64_t n;
  double x;
  double sf;  // scipy.stats.kstwo.sf(x, n)
  const char* method;
};

bool close(double value, double expected, double relative) {
  if (value == expected) return true;
  return std::abs(value - expected) <= relative * std::abs(expected);
}

TEST(KsDistribution, SurvivalFunctionMatchesTheReferenceInEveryRegion) {
  const SfCase cases[] = {
      {1, 0.75, 0x1.0000000000000p-1, "n x <= 1"},
      {5, 0.15, 0x1.ff62b6ae7d567p-1, "n x <= 1"},
      {400, 0.002, 0x1.0000000000000p+0, "n x <= 1, large n"},
      {10, 0.92, 0x1.79ca10c924202p-36, "n x >= n - 1"},
      {10, 0.6, 0x1.29e21c575e11ep-11, "x >= 1/2"},
      {40, 0.1, 0x1.9049870dc7344p-1, "Durbin, small n"},
      {40, 0.25, 0x1.650640e6d2b00p-7, "Pomeranz"},
      {40, 0.4, 0x1.6ff8f065018b1p-19, "twice Smirnov, small n"},
      {1000, 0.03, 0x1.4a6f4db633c74p-2, "Durbin, large n"},
      {5000, 0.01, 0x1.6412c5d8be712p-1, "Pelz-Good"},
      {500000, 0.0035, 0x1.405dceacb9b0fp-17, "twice Smirnov"},
      {500000, 0.02, 0x1.cdfb91a353328p-577, "twice Smirnov, far tail"},
      {500000, 0.03, 0.0, "n x^2 >= 370"},
      {4000000, 0.002, 0x1.c7aaabba33d2dp-46, "beyond a million values"},
  };
  for (const SfCase& c : cases) {
    EXPECT_PRED3(close, kstwo_sf(c.x, c.n), c.sf, 1e-12) << c.method << ": n " << c.n << ", x " << c.x;
  }
}

TEST(KsDistribution, SurvivalFunctionAtTheEdgesOfItsSupport) {
  EXPECT_EQ(kstwo_sf(0.5 / 20.0, 20), 1.0);
  EXPECT_EQ(kstwo_sf(-3.0, 20), 1.0);
  EXPECT_EQ(kstwo_sf(1.0, 20), 0.0);
  EXPECT_EQ(kstwo_sf(1.5, 20), 0.0);
  EXPECT_TRUE(std::isnan(kstwo_sf(NAN, 20)));
  EXPECT_TRUE(std::isnan(kstwo_sf(0.3, 0)));
  EXPECT_TRUE(std::isnan(smirnov_sf(0, 0.3)));
}

TEST(KsDistribution, MethodsAgreeAcrossTheBoundariesBetweenThem) {
  // The distribution is continuous: on either side of a boundary between two methods the
  // values differ by little more than the step in x, or, where an exact method meets the
  // Pelz-Good expansion, by that expansion's own error (about 2e-6 of the value).
  struct Boundary {
    std::int64_t n;
    double squared;  // n x^2 at the boundary
    double relative;
  };
  const Boundary boundaries[] = {
      {60, 0.754693, 1e-7}, {60, 4.0, 1e-7}, {800, 2.2, 1e-5}, {3000, 2.2, 1e-5}, {200000, 2.2, 1e-5}};
  for (const Boundary& b : boundaries) {
    const double x = std::sqrt(b.squared / static_cast<double>(b.n));
    const double below = kstwo_sf(x * (1.0 - 1e-9), b.n);
    const double above = kstwo_sf(x * (1.0 + 1e-9), b.n);
    EXPECT_PRED3(close, above, below, b.relative) << b.n << " " << b.squared;
  }
  // Durbin's matrix and Pomeranz's recursion are two exact methods of the same function.
  for (double x : {0.06, 0.11, 0.17, 0.3}) {
    EXPECT_PRED3(close, ks_detail::durbin_matrix_cdf(50, x), ks_detail::pomeranz_cdf(50, x), 1e-12) << x;
  }
}

TEST(KsDistribution, DurbinMatrixOfLargeSamplesKeepsItsProductWithinTheDoubles) {
  // Sizes of many one bits multiply many squares together, each scaled only up to 2^128:
  // their product outgrew the doubles, and the distribution function of a small statistic,
  // far below 1e-50, came out infinite (the survival function 0). Where scipy's own product
  // stays finite, at the statistics k / 2n just below and above (`low` and `high`), its
  // values hold; between them the distribution function rises from one to the other.
  struct Run {
    std::int64_t n;
    int low, high;
    double low_cdf, high_cdf;  // scipy.stats.kstwo.cdf(k / 2n, n) at k = low and k = high
  };
  const Run runs[] = {{65198, 44, 49, 2.2272318285872566e-70, 9.742553718162127e-57},
                      {80745, 46, 49, 7.220574831287654e-80, 2.1955161537511892e-70},
                      {95184, 43, 49, 7.676323043768018e-108, 4.566617509922784e-83},
                      {96763, 38, 49, 2.69302424830529e-140, 1.8724341281404832e-84}};
  for (const Run& run : runs) {
    const auto at = [&](int k) { return static_cast<double>(k) / (2.0 * static_cast<double>(run.n)); };
    EXPECT_PRED3(close, ks_detail::durbin_matrix_cdf(run.n, at(run.low)), run.low_cdf, 1e-12) << run.n;
    EXPECT_PRED3(close, ks_detail::durbin_matrix_cdf(run.n, at(run.high)), run.high_cdf, 1e-12) << run.n;
    double before = run.low_cdf;
    for (int k = run.low + 1; k < run.high; ++k) {
      const double cdf = ks_detail::durbin_matrix_cdf(run.n, at(k));
      EXPECT_GT(cdf, before) << run.n << " " << k;
      EXPECT_LT(cdf, run.high_cdf) << run.n << " " << k;
      EXPECT_EQ(kstwo_sf(at(k), run.n), 1.0) << run.n << " " << k;
      before = cdf;
    }
  }
}

TEST(KsDistribution, TwoSidedTailLiesBetweenOnceAndTwiceTheOneSided) {
  for (std::int64_t n : {30, 700, 250000}) {
    for (double squared : {3.0, 10.0, 60.0}) {
      const double x = std::sqrt(squared / static_cast<double>(n));
      const double one_sided = smirnov_sf(n, x);
      EXPECT_GE(kstwo_sf(x, n), one_sided) << n << " " << squared;
      EXPECT_LE(kstwo_sf(x, n), 2.0 * one_sided * (1.0 + 1e-14)) << n << " " << squared;
    }
  }
}

TEST(KsDistribution, OneSidedSurvivalFunctionMatchesTheReference) {
  struct Case {
    std::int64_t n;
    double x;
    double sf;  // scipy.special.smirnov(n, x)
  };
  const Case cases[] = {
      {7, 0.3, 0x1.e1b89594a475dp-3},         {200, 0.1, 0x1.176e52b36cd6bp-6},
      {100000, 0.01, 0x1.1949b561af3e7p-29},  {1000000, 0.003, 0x1.051e30789c72ep-26},
      {2000000, 0.001, 0x1.2be2287c8b30cp-6},  // the exponential approximation
  };
  for (const Case& c : cases) EXPECT_PRED3(close, smirnov_sf(c.n, c.x), c.sf, 1e-12) << c.n << " " << c.x;
  // The last terms of the sum: P(D+_n >= x) = (1 - x)^n once n x > n - 1.
  EXPECT_PRED3(close, smirnov_sf(12, 0.95), std::pow(0.05, 12), 1e-13);
}

TEST(KsDistribution, AsymptoticPvalueIsTheSurvivalFunctionAtTheEffectiveSize) {
  EXPECT_EQ(ks_effective_size(1000000, 1000000), 500000.0);
  EXPECT_EQ(ks_effective_size(3, 1), 1.0);  // 0.75 rounds up
  EXPECT_EQ(ks_effective_size(1, 1), 0.0);  // 0.5 rounds to even
  EXPECT_EQ(ks_asymptotic_pvalue(0.0035, 1000000, 1000000), kstwo_sf(0.0035, 500000));
  EXPECT_EQ(ks_asymptotic_pvalue(0.02, 3000, 7000), ks_asymptotic_pvalue(0.02, 7000, 3000));
  EXPECT_TRUE(std::isnan(ks_asymptotic_pvalue(0.5, 1, 1)));
}

}  // namespace
}  // namespace pellar::core::measures
