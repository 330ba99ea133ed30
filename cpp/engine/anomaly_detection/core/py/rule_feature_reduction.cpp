/*
 * Narrows the engine's frame to the columns that statistical tests select. A seeded row sample is
 * split into numeric and categorical columns, copied into native vectors and judged by
 * select_features, whose flags are then turned back into column labels of the full frame. Flags
 * and columns are matched by position, so the label lists and the vectors must keep the same
 * order. The outcome replaces `dataframe`, so anything that should see the reduced frame has to
 * read it afterwards.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "common/py/container_casters.hpp"

#include "common/pcg64.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/table_utils.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/py/rule_engine.hpp"
#include "engine/anomaly_detection/core/feature_selection.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;

namespace {

// Missing values become NaN, also in nullable columns: an integer column of 1, <NA>, 3 comes out
// as 1.0, NaN, 3.0.
std::vector<double> numbers_of(nb::handle series) {
  return pellar::core::datasets::py::to_doubles(series.attr("to_numpy")(
      "dtype"_a = "float64", "na_value"_a = nb::object(common::py::cached_module("numpy").attr("nan"))));
}

// Category codes of a column (-1 missing).
std::vector<std::int64_t> codes_of(nb::handle series) {
  // `owner` must outlive the span, so the codes are copied out before it leaves scope. Text values
  // b, a, missing, b give 1, 0, -1, 1, since the categories are sorted.
  nb::object owner;
  const std::span<const std::int64_t> codes =
      pellar::core::datasets::py::positions_view(series.attr("astype")("category").attr("cat").attr("codes"), owner);
  return {codes.begin(), codes.end()};
}

std::vector<std::string> labels_text(nb::handle columns) {
  std::vector<std::string> out;
  for (nb::handle label : columns) out.push_back(nb::cast<std::string>(common::py::as_str(label)));
  return out;
}

}  // namespace

void RuleEngine::reduce_features(double spearman_corr_threshold, double kruskal_pvalue_threshold,
                                 double cramers_v_threshold, std::int64_t sample_size,
                                 std::int64_t max_dataframe_sample_size, bool use_spearman_corr, bool use_kruskal,
                                 bool use_cramers_v) {
  static const common::py::Logger log(kWrapperClassesModule);
  // Works on a copy, so the engine's own frame is still unchanged while the tests run.
  nb::object categorized = auto_categorize(dataframe.attr("copy")());
  // The cap applies only to larger frames: with the limit at 20000, a frame of 50000 rows asks for
  // 20000 positions and one of 300 rows for all 300.
  const auto rows = static_cast<std::int64_t>(nb::len(dataframe));
  // Seeded draws of row positions: the working sample, then the rows every Cramer's V pair sees.
  const auto sample_positions = common::Pcg64(static_cast<std::uint64_t>(random_seed))
                                    .sample_positions(rows, std::min(rows, max_dataframe_sample_size));
  nb::list sample_list;
  for (std::int64_t position : sample_positions) sample_list.append(position);
  // iloc selects by position, so the draw works whatever index the frame carries, including one
  // with repeated labels.
  nb::object sample = dataframe.attr("iloc")[sample_list];
  const auto sample_rows = static_cast<std::int64_t>(nb::len(sample));
  nb::list numerical =
      common::py::as_list(sample.attr("select_dtypes")("include"_a = "number", "exclude"_a = "bool").attr("columns"));
  nb::list categorical =
      common::py::as_list(pellar::core::datasets::py::text_and_category_columns(sample).attr("columns"));
  const nb::list booleans = common::py::as_list(sample.attr("select_dtypes")("include"_a = "bool").attr("columns"));
  // Booleans are excluded from the numeric list and join the categorical one, so a True/False
  // column is tested through its category codes.
  for (nb::handle label : booleans) categorical.append(label);

  const std::size_t p = numerical.size();
  const std::size_t q = categorical.size();
  FeatureSelectionSettings settings;
  settings.spearman_corr_threshold = spearman_corr_threshold;
  settings.kruskal_pvalue_threshold = kruskal_pvalue_threshold;
  settings.cramers_v_threshold = cramers_v_threshold;
  settings.sample_size = sample_size;
  settings.seed = static_cast<std::uint64_t>(random_seed);
  settings.use_spearman_corr = use_spearman_corr;
  settings.use_kruskal = use_kruskal;
  settings.use_cramers_v = use_cramers_v;
  // Counts the columns of the whole frame, including those that are in neither list.
  settings.total_columns = nb::len(nb::object(dataframe.attr("columns")));
  // Each column is read once, and only when a test reads it.
  std::vector<std::vector<double>> numbers(p);
  // Spearman needs a pair of numeric columns, and Kruskal needs a numeric and a categorical one.
  // With one numeric column and no categorical one nothing is read, yet `numbers` still has its
  // one, empty, entry.
  if ((use_spearman_corr && p >= 2) || (use_kruskal && q > 0)) {
    for (std::size_t i = 0; i < p; ++i) numbers[i] = numbers_of(sample[numerical[i]]);
  }
  std::vector<std::vector<std::int64_t>> codes(q);
  if (q >= 2 || (use_kruskal && p > 0)) {
    for (std::size_t a = 0; a < q; ++a) codes[a] = codes_of(sample[categorical[a]]);
  }
  FeatureSelection selection;
  {
    // The selection sees only native vectors and settings, so it can run without the interpreter
    // lock.
    nb::gil_scoped_release release;
    selection = select_features(numbers, codes, sample_rows, settings);
  }
  std::set<std::string> kept_names;
  // Keeping all takes the labels from the full frame. Otherwise only columns in one of the two
  // lists can stay, and a column in neither is dropped.
  if (selection.keep_all) {
    for (const std::string& name : labels_text(dataframe.attr("columns"))) kept_names.insert(name);
  } else {
    for (std::size_t i = 0; i < p; ++i) {
      if (selection.numeric[i]) kept_names.insert(nb::cast<std::string>(common::py::as_str(numerical[i])));
    }
    for (std::size_t a = 0; a < q; ++a) {
      if (selection.categorical[a]) kept_names.insert(nb::cast<std::string>(common::py::as_str(categorical[a])));
    }
  }
  nb::list kept;
  // Walking the frame's own columns keeps their order, which the sorted set has lost: columns b, a
  // stay b, a.
  for (nb::handle label : dataframe.attr("columns")) {
    if (kept_names.count(nb::cast<std::string>(common::py::as_str(label))) > 0) kept.append(label);
  }
  // Returning here keeps an empty selection from reaching the last line, which would leave a frame
  // without columns.
  if (kept.size() == 0) {
    log.info("No features met reduction criteria; restoring original.");
    dataframe = categorized;
    return;
  }
  log.info("Reduced features from " + std::to_string(nb::len(nb::object(categorized.attr("columns")))) + " to " +
           std::to_string(kept.size()) + ".");
  const double before = estimate_coverage(categorized);
  const double after = estimate_coverage(categorized[kept]);
  if (before - after > 0.1) {
    char percent[64];
    std::snprintf(percent, sizeof percent, "%.2f%%", (before - after) * 100.0);
    log.warning(std::string("Coverage dropped by ") + percent + "; re-adding top variance features.");
    nb::object variances = categorized.attr("select_dtypes")("include"_a = "number")
                               .attr("var")()
                               .attr("sort_values")("ascending"_a = false);
    std::size_t added = 0;
    for (nb::handle label : variances.attr("index")) {
      if (added == 5) break;
      if (PySequence_Contains(kept.ptr(), label.ptr()) == 1) continue;
      kept.append(label);
      ++added;
    }
  }
  // The sample served only the tests; the reduced frame keeps all its rows.
  dataframe = dataframe[kept];
}

}  // namespace pellar::engine::anomaly_detection::core::py
