#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include <nanobind/stl/vector.h>

#include "common/pcg64.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/logging.hpp"
#include "engine/anomaly_detection/core/py/platform_records.hpp"
#include "engine/anomaly_detection/core/py/rule_engine.hpp"
#include "engine/anomaly_detection/core/rule_statistics.hpp"

namespace pellar::engine::anomaly_detection::core::py {

using namespace nb::literals;

namespace {

std::vector<double> numbers_of(nb::handle series) {
  nb::handle numpy = common::py::cached_module("numpy");
  nb::object array = numpy.attr("ascontiguousarray")(
      series.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = nb::object(numpy.attr("nan"))),
      "dtype"_a = "float64");
  return nb::cast<std::vector<double>>(array.attr("tolist")());
}

// Category codes of a column (-1 missing).
std::vector<std::int64_t> codes_of(nb::handle series) {
  nb::object codes = series.attr("astype")("category").attr("cat").attr("codes").attr("to_numpy")("dtype"_a = "int64");
  return nb::cast<std::vector<std::int64_t>>(codes.attr("tolist")());
}

// The cross-tabulated counts of two coded columns at `rows` (pairs with a missing side left out),
// levels in ascending code order as a cross-tabulation lists them.
double pair_association(const std::vector<std::int64_t>& first, const std::vector<std::int64_t>& second,
                        const std::vector<std::int64_t>& rows, bool& has_cells) {
  std::map<std::pair<std::int64_t, std::int64_t>, double> cells;
  std::set<std::int64_t> left;
  std::set<std::int64_t> right;
  for (std::int64_t row : rows) {
    const std::int64_t a = first[static_cast<std::size_t>(row)];
    const std::int64_t b = second[static_cast<std::size_t>(row)];
    if (a < 0 || b < 0) continue;
    cells[{a, b}] += 1.0;
    left.insert(a);
    right.insert(b);
  }
  has_cells = !cells.empty();
  if (!has_cells) return 0.0;
  std::vector<double> table;
  for (std::int64_t a : left) {
    for (std::int64_t b : right) {
      auto found = cells.find({a, b});
      table.push_back(found == cells.end() ? 0.0 : found->second);
    }
  }
  return cramers_v(table, left.size(), right.size());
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
  nb::object categorized = auto_categorize(dataframe.attr("copy")());
  const auto rows = static_cast<std::int64_t>(nb::len(dataframe));
  // Seeded draws of row positions: the working sample, then the rows every Cramer's V pair sees.
  const auto sample_positions = common::Pcg64(static_cast<std::uint64_t>(random_seed))
                                    .sample_positions(rows, std::min(rows, max_dataframe_sample_size));
  nb::list sample_list;
  for (std::int64_t position : sample_positions) sample_list.append(position);
  nb::object sample = dataframe.attr("iloc")[sample_list];
  const auto sample_rows = static_cast<std::int64_t>(nb::len(sample));
  nb::list numerical =
      common::py::as_list(sample.attr("select_dtypes")("include"_a = "number", "exclude"_a = "bool").attr("columns"));
  nb::list categorical = common::py::as_list(
      sample.attr("select_dtypes")("include"_a = nb::make_tuple("object", "category")).attr("columns"));
  const nb::list booleans = common::py::as_list(sample.attr("select_dtypes")("include"_a = "bool").attr("columns"));
  for (nb::handle label : booleans) categorical.append(label);

  std::vector<bool> keep_numeric(numerical.size(), true);
  std::vector<bool> keep_categorical(categorical.size(), true);
  std::vector<double> matrix;
  const std::size_t p = numerical.size();
  if (use_spearman_corr && p >= 2) {
    std::vector<std::vector<double>> columns;
    for (nb::handle label : numerical) columns.push_back(numbers_of(sample[label]));
    {
      nb::gil_scoped_release release;
      matrix = spearman_corr_matrix(columns);
    }
    for (double& value : matrix) value = std::fabs(value);
    std::vector<bool> correlated(p, false);
    for (std::size_t i = 0; i < p; ++i) {
      for (std::size_t j = i + 1; j < p; ++j) {
        if (matrix[i * p + j] >= spearman_corr_threshold) correlated[i] = correlated[j] = true;
      }
    }
    keep_numeric = correlated;
  }
  const bool any_numeric = std::find(keep_numeric.begin(), keep_numeric.end(), true) != keep_numeric.end();
  if (use_kruskal && any_numeric && categorical.size() > 0) {
    common::Pcg64 rng(static_cast<std::uint64_t>(random_seed));
    std::vector<std::vector<std::int64_t>> codes;
    for (nb::handle label : categorical) codes.push_back(codes_of(sample[label]));
    std::vector<bool> significant(p, false);
    for (std::size_t i = 0; i < p; ++i) {
      if (!keep_numeric[i]) continue;
      const std::vector<double> values = numbers_of(sample[numerical[i]]);
      for (const auto& column_codes : codes) {
        const auto drawn = rng.sample_positions(sample_rows, std::min(sample_rows, sample_size));
        // Missing values stay out of the groups; a group per code, missing code first.
        std::map<std::int64_t, std::vector<double>> by_code;
        for (std::int64_t row : drawn) {
          const double value = values[static_cast<std::size_t>(row)];
          if (std::isnan(value)) continue;
          by_code[column_codes[static_cast<std::size_t>(row)]].push_back(value);
        }
        if (by_code.size() < 2) continue;
        std::vector<std::vector<double>> groups;
        for (auto& [code, group] : by_code) groups.push_back(std::move(group));
        const double p_value = kruskal_wallis_test(groups).second;
        if (!std::isnan(p_value) && p_value < kruskal_pvalue_threshold) {
          significant[i] = true;
          break;
        }
      }
    }
    keep_numeric = significant;
  }
  std::vector<std::vector<std::int64_t>> category_codes;
  std::vector<std::int64_t> pair_rows;
  auto associated = [&](std::size_t a, std::size_t b) {
    bool has_cells = false;
    const double v = pair_association(category_codes[a], category_codes[b], pair_rows, has_cells);
    return has_cells && v >= cramers_v_threshold;
  };
  if (categorical.size() >= 2) {
    for (nb::handle label : categorical) category_codes.push_back(codes_of(sample[label]));
    // Every pair sees the same rows, drawn with the engine's seed.
    pair_rows = common::Pcg64(static_cast<std::uint64_t>(random_seed))
                    .sample_positions(sample_rows, std::min(sample_rows, sample_size));
  }
  if (use_cramers_v && categorical.size() >= 2) {
    std::vector<bool> linked(categorical.size(), false);
    for (std::size_t a = 0; a < categorical.size(); ++a) {
      for (std::size_t b = a + 1; b < categorical.size(); ++b) {
        if (associated(a, b)) linked[a] = linked[b] = true;
      }
    }
    for (std::size_t a = 0; a < categorical.size(); ++a) keep_categorical[a] = keep_categorical[a] && linked[a];
  }

  const std::size_t total_columns = nb::len(nb::object(dataframe.attr("columns")));
  const auto count = [](const std::vector<bool>& flags) { return std::count(flags.begin(), flags.end(), true); };
  std::set<std::string> kept_names;
  const bool nothing = count(keep_numeric) == 0 && count(keep_categorical) == 0;
  if (nothing && total_columns <= 20) {
    for (const std::string& name : labels_text(dataframe.attr("columns"))) kept_names.insert(name);
  } else {
    const auto cap = static_cast<std::size_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(0.5 * static_cast<double>(total_columns)), 20) / 2);
    if (static_cast<std::size_t>(count(keep_numeric)) > cap && !matrix.empty()) {
      std::vector<std::pair<std::int64_t, std::size_t>> scores;
      for (std::size_t i = 0; i < p; ++i) {
        std::int64_t score = -1;
        for (std::size_t j = 0; j < p; ++j) score += matrix[i * p + j] >= spearman_corr_threshold ? 1 : 0;
        scores.emplace_back(score, i);
      }
      std::stable_sort(scores.begin(), scores.end(), [](auto& a, auto& b) { return a.first > b.first; });
      keep_numeric.assign(p, false);
      for (std::size_t i = 0; i < cap; ++i) keep_numeric[scores[i].second] = true;
    }
    if (static_cast<std::size_t>(count(keep_categorical)) > cap) {
      std::vector<std::pair<std::int64_t, std::size_t>> scores;
      for (std::size_t a = 0; a < categorical.size(); ++a) {
        if (!keep_categorical[a]) continue;
        std::int64_t score = 0;
        for (std::size_t b = 0; b < categorical.size(); ++b) score += b != a && associated(a, b) ? 1 : 0;
        scores.emplace_back(score, a);
      }
      std::stable_sort(scores.begin(), scores.end(), [](auto& a, auto& b) { return a.first > b.first; });
      keep_categorical.assign(categorical.size(), false);
      for (std::size_t i = 0; i < cap; ++i) keep_categorical[scores[i].second] = true;
    }
    for (std::size_t i = 0; i < p; ++i) {
      if (keep_numeric[i]) kept_names.insert(nb::cast<std::string>(common::py::as_str(numerical[i])));
    }
    for (std::size_t a = 0; a < categorical.size(); ++a) {
      if (keep_categorical[a]) kept_names.insert(nb::cast<std::string>(common::py::as_str(categorical[a])));
    }
  }
  nb::list kept;
  for (nb::handle label : dataframe.attr("columns")) {
    if (kept_names.count(nb::cast<std::string>(common::py::as_str(label))) > 0) kept.append(label);
  }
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
  dataframe = dataframe[kept];
}

}  // namespace pellar::engine::anomaly_detection::core::py
