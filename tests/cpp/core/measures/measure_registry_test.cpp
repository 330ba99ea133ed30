/*
 * Holds the measure registry to a written-out table of its built-in rows, then grows it and looks
 * at the result from outside. Lookups go by name and give back a row whose kernels can be called
 * directly, and the threshold functions answer from that same row. The registry is shared by the
 * whole process and the tests remove nothing, so a row added by one test stays visible to the
 * tests that run after it. Rows are therefore compared by address, and added names carry a prefix
 * of their own.
 */
#include "core/measures/measure_registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "core/measures/ks_two_sample.hpp"
#include "core/snapshots/threshold_engine.hpp"

namespace pellar::core::measures {
namespace {

// Which one of the four kernel fields of a row a case expects to be filled.
enum class Kernel { kShares, kSamples, kDistance, kCorrelation };

struct RowCase {
  const char* name;
  MeasureFamily family;
  Kernel kernel;
  bool p_value;
  // Empty means the row must carry no default bound, which differs from a bound of zeros.
  std::optional<DefaultBound> bound;
};

TEST(MeasureRegistry, EveryBuiltInMeasureIsOneRowInRegistryOrder) {
  const RowCase cases[] = {
      {"psi", MeasureFamily::kDrift, Kernel::kShares, false, DefaultBound{0.0, 0.2, TestedSide::kUpper}},
      {"jensen_shannon", MeasureFamily::kDrift, Kernel::kShares, false, DefaultBound{0.0, 0.1, TestedSide::kUpper}},
      {"kolmogorov_smirnov", MeasureFamily::kDrift, Kernel::kSamples, true,
       DefaultBound{0.05, 1.0, TestedSide::kLower}},
      {"earth_mover_distance", MeasureFamily::kConcept, Kernel::kDistance, false, std::nullopt},
      {"jensen_shannon_distance", MeasureFamily::kConcept, Kernel::kDistance, false, std::nullopt},
      {"kl_divergence", MeasureFamily::kConcept, Kernel::kDistance, false, std::nullopt},
      {"pearsons", MeasureFamily::kCorrelation, Kernel::kCorrelation, false, std::nullopt},
      {"spearmans", MeasureFamily::kCorrelation, Kernel::kCorrelation, false, std::nullopt},
      {"cramersv", MeasureFamily::kCorrelation, Kernel::kCorrelation, false, std::nullopt},
      {"pointbiserial", MeasureFamily::kCorrelation, Kernel::kCorrelation, false, std::nullopt},
      {"rankbiserial", MeasureFamily::kCorrelation, Kernel::kCorrelation, false, std::nullopt},
      {"epsilonSquare", MeasureFamily::kCorrelation, Kernel::kCorrelation, false, std::nullopt},
  };
  const std::vector<const MeasureRow*> rows = measure_rows();
  // At least as many, not exactly as many: another test adds rows to the same registry and may
  // have run first. It is an ASSERT because the loop indexes rows by the case number.
  ASSERT_GE(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const RowCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const MeasureRow* row = find_measure(c.name);
    ASSERT_NE(row, nullptr);
    // Position in the list, lookup by pointer and lookup by reference must all lead to one object,
    // so an equal copy would fail here.
    EXPECT_EQ(rows[i], row);
    EXPECT_EQ(&measure_named(c.name), row);
    EXPECT_EQ(row->family, c.family);
    EXPECT_EQ(row->p_value, c.p_value);
    // Must stop the test on a mismatch, since the lines below dereference both bounds.
    ASSERT_EQ(row->bound.has_value(), c.bound.has_value());
    if (c.bound) {
      EXPECT_EQ(row->bound->lower, c.bound->lower);
      EXPECT_EQ(row->bound->upper, c.bound->upper);
      EXPECT_EQ(row->bound->side, c.bound->side);
    }
    // Together these four checks demand exactly one filled kernel. For psi the share function is
    // set, the sample function is null, the distance is empty and the correlation is kNone.
    EXPECT_EQ(row->kernels.shares != nullptr, c.kernel == Kernel::kShares);
    EXPECT_EQ(row->kernels.samples != nullptr, c.kernel == Kernel::kSamples);
    EXPECT_EQ(row->kernels.distance.has_value(), c.kernel == Kernel::kDistance);
    EXPECT_EQ(row->kernels.correlation != CorrelationKernel::kNone, c.kernel == Kernel::kCorrelation);
    EXPECT_EQ(is_kolmogorov_smirnov(*row), std::string(c.name) == "kolmogorov_smirnov");
  }
  EXPECT_EQ(find_measure("no_such_measure"), nullptr);
}

TEST(MeasureRegistry, TheRowsKernelsAreTheMeasuresBodies) {
  const std::vector<double> p{0.1, 0.4, 0.5};
  const std::vector<double> q{0.3, 0.3, 0.4};
  // Exact equality, with no tolerance: the row must run the same computation as the direct call,
  // not a similar one.
  EXPECT_EQ(find_measure("psi")->kernels.shares(p, q), psi(p, q));
  EXPECT_EQ(*find_measure("jensen_shannon")->kernels.shares(p, q), jensen_shannon_distance(p, q));
  // An empty share list has no answer, which is kept apart from an answer of zero.
  EXPECT_FALSE(find_measure("jensen_shannon")->kernels.shares({}, q).has_value());
  // The NaN in one sample makes sure that the row's kernel and the direct call treat missing
  // values alike.
  const std::vector<double> a{0.1, 0.7, 1.3, 2.0, 2.2, std::numeric_limits<double>::quiet_NaN()};
  const std::vector<double> b{0.5, 1.9, 2.5, 3.1, 4.0};
  EXPECT_EQ(*find_measure("kolmogorov_smirnov")->kernels.samples(a, b), ks_two_sample_pvalue(a, b).pvalue);
  EXPECT_EQ(find_measure("kl_divergence")->kernels.distance, ConceptMeasure::kKullbackLeibler);
  EXPECT_EQ(find_measure("pointbiserial")->kernels.correlation, CorrelationKernel::kPointBiserial);
}

// Keeps the largest absolute difference seen so far; shares 0.1, 0.9 against 0.4, 0.6 give 0.3.
// The loop runs over the first list and indexes the second, so the second must be at least as
// long.
std::optional<double> largest_gap(std::span<const double> expected, std::span<const double> actual) {
  if (expected.empty()) return std::nullopt;
  double gap = 0.0;
  for (std::size_t i = 0; i < expected.size(); ++i) gap = std::max(gap, std::fabs(expected[i] - actual[i]));
  return gap;
}

// Ignores its samples: the tests need only a function with the sample kernel's signature, and none
// of them reads its result.
std::optional<double> always_small(std::span<const double>, std::span<const double>) { return 0.01; }

TEST(MeasureRegistry, AnAddedRowIsReadByTheThresholdTableLikeABuiltIn) {
  MeasureRow row;
  row.name = "registry_test_largest_gap";
  row.bound = DefaultBound{0.0, 0.25, TestedSide::kUpper};
  row.kernels.shares = &largest_gap;
  // The returned reference must be the registry's own row, not the local one, and it must stand
  // last in the list.
  const MeasureRow& added = add_measure(row);
  EXPECT_EQ(find_measure("registry_test_largest_gap"), &added);
  EXPECT_EQ(measure_rows().back(), &added);
  const std::optional<snapshots::DefaultThreshold> found = snapshots::default_threshold(added.name);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->interval.upper, 0.25);
  EXPECT_EQ(found->side, TestedSide::kUpper);
  EXPECT_FALSE(snapshots::is_p_value(added.name));

  // The second row takes the other path: a sample kernel, marked as a p-value and tested on the
  // lower side, so that its bound is the lower end, 0.01.
  MeasureRow test;
  test.name = "registry_test_small_pvalue";
  test.p_value = true;
  test.bound = DefaultBound{0.01, 1.0, TestedSide::kLower};
  test.kernels.samples = &always_small;
  add_measure(test);
  EXPECT_TRUE(snapshots::is_p_value(test.name));
  EXPECT_EQ(snapshots::bound_range(test.name)->kind, "a p-value");
  EXPECT_EQ(snapshots::default_threshold(test.name)->interval.lower, 0.01);
  // The metrics keep their own entries; a name neither knows has no default.
  EXPECT_TRUE(snapshots::is_p_value("anderson_darling"));
  EXPECT_FALSE(snapshots::is_p_value("accuracy"));
  EXPECT_FALSE(snapshots::default_threshold("user_measure").has_value());
}

// Each row here breaks one rule, so a missing throw points at that rule; the trace prints the
// row's name.
TEST(MeasureRegistry, RefusesRowsThatCannotBeMeasures) {
  // Complete apart from its name, which a built-in row already holds.
  MeasureRow taken;
  taken.name = "psi";
  taken.kernels.shares = &largest_gap;
  MeasureRow nameless;
  nameless.kernels.shares = &largest_gap;
  MeasureRow no_kernel;
  no_kernel.name = "registry_test_no_kernel";
  MeasureRow both;
  both.name = "registry_test_both";
  both.kernels.shares = &largest_gap;
  both.kernels.samples = &always_small;
  // The same share kernel is accepted in the default family; it is the concept family that makes
  // this row invalid.
  MeasureRow concept_with_shares;
  concept_with_shares.name = "registry_test_concept";
  concept_with_shares.family = MeasureFamily::kConcept;
  concept_with_shares.kernels.shares = &largest_gap;
  for (const MeasureRow* row : {&taken, &nameless, &no_kernel, &both, &concept_with_shares}) {
    SCOPED_TRACE(row->name);
    EXPECT_THROW(add_measure(*row), common::InvalidArgument);
  }
  // A refused row must leave no trace in the registry.
  EXPECT_EQ(find_measure("registry_test_no_kernel"), nullptr);
  try {
    measure_named("psy");
    // Reached only when the lookup returns instead of throwing.
    FAIL() << "an unknown name is refused";
  } catch (const common::InvalidArgument& error) {
    // The message has to quote the name asked for as well as known names, so that a slip such as
    // psy for psi can be seen from the text alone.
    const std::string message = error.what();
    EXPECT_NE(message.find("'psy'"), std::string::npos) << message;
    EXPECT_NE(message.find("'psi'"), std::string::npos) << message;
    EXPECT_NE(message.find("'kolmogorov_smirnov'"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace pellar::core::measures
