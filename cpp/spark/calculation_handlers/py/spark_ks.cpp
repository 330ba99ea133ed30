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

KsResult ks_result(std::int64_t n1, std::int64_t n2, const calculation_handlers::KsExtremes& extremes) {
  if (n1 <= 0 || n2 <= 0) return {std::nan(""), std::nan("")};
  return {calculation_handlers::ks_statistic_from_extremes(n1, n2, extremes),
          calculation_handlers::ks_pvalue_from_extremes(n1, n2, extremes)};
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
