#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_calculations.hpp"
#include "spark/calculation_handlers/py/spark_ks_ranges.hpp"
#include "spark/datasets/py/kept_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using namespace nb::literals;
using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

int range_count(nb::handle frame) {
  nb::object conf = frame.attr("sparkSession").attr("conf");
  const int parts = nb::cast<int>(nb::int_(conf.attr("get")("spark.sql.shuffle.partitions")));
  return parts < 1 ? 1 : parts;
}

namespace {

// Kolmogorov's limiting distribution's survival function (what scipy.stats.kstwobign.sf
// answers) lives in scipy.special: importing scipy.stats costs a second or more.
constexpr const char* kDistributionModule = "scipy.special";

}  // namespace

KsResult ks_result(std::int64_t n1, std::int64_t n2, const calculation_handlers::KsExtremes& extremes) {
  const double d = calculation_handlers::ks_statistic_from_extremes(n1, n2, extremes);
  nb::object sf = common::py::cached_module(kDistributionModule).attr("kolmogorov");
  return {d, nb::cast<double>(sf(calculation_handlers::ks_asymptotic_argument(n1, n2, d)))};
}

void import_ks_distribution_ahead() {
  if (!common::py::cached_module("sys").attr("modules").attr("get")(kDistributionModule).is_none()) return;
  nb::object target = nb::cpp_function([]() {
    try {
      common::py::cached_module(kDistributionModule);
    } catch (nb::python_error& error) {
      // ks_result imports it again and raises the fault where the test needs the module.
      if (!error.matches(PyExc_Exception)) throw;
    }
  });
  // Not a daemon: a process that ends meanwhile lets the import finish rather than stop it
  // halfway.
  common::py::cached_module("threading")
      .attr("Thread")("target"_a = target, "name"_a = "pellar-ks-import", "daemon"_a = false)
      .attr("start")();
}

nb::tuple spark_ks_2samp(nb::handle df1, nb::handle df2) {
  // A test kept without its statistic (its p-value needed none) is computed here in full.
  if (const datasets::py::KeptAggregates* kept = datasets::py::kept_aggregates()) {
    if (auto found = kept->ks(df1, df2)) return nb::make_tuple(found->first, found->second);
  }
  // The scan's all-features test with one feature: both samples read by df1's first column name.
  // Each of its aggregates is one job: adaptive execution would run every shuffle's map side as a
  // job of its own.
  datasets::py::KeptAggregates store;
  const AggregateJobSettings one_job(nb::handle(df1).attr("sparkSession"));
  keep_ks_tests_in_ranges(store, df1, df2, {KsFeature{first_column_name(df1), nb::borrow(df1), nb::borrow(df2)}});
  const auto found = store.ks(df1, df2);
  // A sample without a present value leaves nothing to compare: the statistic and its
  // p-value are unknown, as the in-memory test answers.
  if (!found) return nb::make_tuple(std::nan(""), std::nan(""));
  return nb::make_tuple(found->first, found->second);
}

}  // namespace pellar::spark::calculation_handlers::py
