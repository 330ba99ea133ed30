#include "core/algorithms/segment_significance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace pellar::core::algorithms {
namespace {

TEST(SegmentSignificance, GammaQMatchesKnownValues) {
  // Q(1, x) = exp(-x); Q(0.5, x) = erfc(sqrt(x)); the chi-square survival function with k
  // degrees of freedom at s is Q(k / 2, s / 2) (scipy.stats.chi2.sf(3.84, 1) = 0.05004).
  EXPECT_NEAR(regularized_gamma_q(1.0, 2.0), std::exp(-2.0), 1e-14);
  EXPECT_NEAR(regularized_gamma_q(0.5, 0.3), std::erfc(std::sqrt(0.3)), 1e-13);
  EXPECT_NEAR(regularized_gamma_q(0.5, 1.92), 0.050043521248705, 1e-12);
  EXPECT_NEAR(regularized_gamma_q(5.0, 40.0), 5.020464318829132e-13, 1e-24);  // chi2.sf(80, 10)
  EXPECT_EQ(regularized_gamma_q(2.0, 0.0), 1.0);
}

TEST(SegmentSignificance, ChiSquareOfTwoCountVectors) {
  // scipy.stats.chi2_contingency([[10, 20, 30], [20, 20, 20]], correction=False).pvalue
  const std::vector<std::int64_t> base{10, 20, 30};
  const std::vector<std::int64_t> comparison{20, 20, 20};
  EXPECT_NEAR(chi_square_homogeneity_pvalue(base, comparison), 0.0694834512228015, 1e-12);
  // Bins empty on both sides join their neighbours.
  const std::vector<std::int64_t> base_gaps{10, 0, 20, 30};
  const std::vector<std::int64_t> comparison_gaps{20, 0, 20, 20};
  EXPECT_DOUBLE_EQ(chi_square_homogeneity_pvalue(base_gaps, comparison_gaps),
                   chi_square_homogeneity_pvalue(base, comparison));
  // Sparse neighbours are pooled until each pool expects at least 5 rows per side.
  const std::vector<std::int64_t> sparse_base{1, 2, 3, 4, 10, 20};
  const std::vector<std::int64_t> sparse_comparison{4, 3, 2, 1, 20, 10};
  const std::vector<std::int64_t> pooled_base{3, 7, 10, 20};
  const std::vector<std::int64_t> pooled_comparison{7, 3, 20, 10};
  EXPECT_DOUBLE_EQ(chi_square_homogeneity_pvalue(sparse_base, sparse_comparison),
                   chi_square_homogeneity_pvalue(pooled_base, pooled_comparison));
  const std::vector<std::int64_t> none{0, 0, 0};
  EXPECT_EQ(chi_square_homogeneity_pvalue(base, none), 1.0);
  const std::vector<std::int64_t> one{5, 0, 0};
  EXPECT_EQ(chi_square_homogeneity_pvalue(one, one), 1.0);
  EXPECT_EQ(segment_level(0), 0.05);
  EXPECT_EQ(segment_level(10), 0.005);
}

}  // namespace
}  // namespace pellar::core::algorithms
