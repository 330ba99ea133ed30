#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/value_text.hpp"
#include "core/metrics/recommender_kernels.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/metrics/py/recommender_handlers.hpp"
#include "spark/metrics/py/recommender_handlers_internal.hpp"

namespace pellar::spark::metrics::py {

using namespace nb::literals;
using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

nb::object col(const std::string& name) { return functions().attr("col")(name.c_str()); }

std::string feature(const char* prefix, std::size_t index) { return prefix + std::to_string(index); }

// The columns `prefix`0 ... `prefix`(width - 1).
nb::list vector_columns(const char* prefix, std::size_t width) {
  nb::list columns;
  for (std::size_t j = 0; j < width; ++j) columns.append(col(feature(prefix, j)));
  return columns;
}

// Left to right sum of the columns, as a reduction without a starting value.
nb::object added(const nb::list& terms) {
  if (nb::len(terms) == 0) throw nb::type_error("reduce() of empty iterable with no initial value");
  nb::object total = terms[0];
  for (std::size_t i = 1; i < nb::len(terms); ++i) total = total.attr("__add__")(terms[i]);
  return total;
}

nb::object squared(nb::handle column) { return column.attr("__mul__")(column); }

nb::list names(const char* name) {
  nb::list out;
  out.append(name);
  return out;
}

// `numerator / denominator` where the denominator is not 0; `otherwise` where it is; null
// where it is missing.
nb::object guarded_ratio(nb::handle numerator, nb::handle denominator, nb::handle otherwise) {
  nb::module_ f = functions();
  return f.attr("when")(denominator.attr("__eq__")(lit(nb::float_(0.0))), otherwise)
      .attr("when")(denominator.attr("isNotNull")(), numerator.attr("__truediv__")(denominator));
}

// Each user's top k rows by score (kUser, kItem, kScore), checked as both handlers check.
struct Lists {
  nb::object rows;
  nb::list features;
};

Lists listed(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col, nb::handle item_col) {
  nb::object score_col = score_column(pred, user_col, item_col);
  Lists lists;
  lists.features = metadata_features(item_metadata, item_col);
  lists.rows = top_k(keyed(pred, user_col, item_col, present_number(score_col), kScore), kScore, k);
  return lists;
}

// The groups of a frame by a column's values in ascending order, with their aggregates:
// one row per value, the only rows that come back.
nb::list windows_of(nb::handle frame, nb::handle aggregates) {
  return nb::borrow<nb::list>(frame.attr("groupBy")("__window")
                                  .attr("agg")(*nb::borrow<nb::list>(aggregates))
                                  .attr("orderBy")("__window")
                                  .attr("collect")());
}

double rounded(double value) { return common::round_to_two_decimals(value); }

double value_or_zero(nb::handle value) { return value.is_none() ? 0.0 : value_of(value); }

}  // namespace

nb::object vector_norm(nb::handle cols) {
  nb::list squares;
  for (nb::handle column : cols) squares.append(squared(column));
  return functions().attr("sqrt")(added(squares));
}

nb::object vector_dot(nb::handle a_cols, nb::handle b_cols) {
  nb::list products;
  nb::list a = common::py::as_list(a_cols);
  nb::list b = common::py::as_list(b_cols);
  for (std::size_t i = 0; i < std::min(nb::len(a), nb::len(b)); ++i) products.append(a[i].attr("__mul__")(b[i]));
  return added(products);
}

nb::object cosine_similarity(nb::handle a_cols, nb::handle b_cols) {
  nb::object norms = vector_norm(a_cols).attr("__mul__")(vector_norm(b_cols));
  return guarded_ratio(vector_dot(a_cols, b_cols), norms, lit(nb::float_(0.0)));
}

double spark_personalisation(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                             nb::handle item_col, nb::kwargs) {
  Lists lists = listed(pred, item_metadata, k, user_col, item_col);
  const std::size_t width = nb::len(lists.features);
  if (width == 0) throw nb::value_error("The similarity of the user vectors needs at least one metadata column.");
  nb::module_ f = functions();
  nb::object window = common::py::cached_module("pyspark.sql.window").attr("Window");
  nb::object weight_sum = f.attr("sum")(col(kScore)).attr("over")(window.attr("partitionBy")(kUser));
  // A user whose kept scores sum to 0 has no weights: its parts are missing, so its vector is zero.
  nb::object weight = guarded_ratio(col(kScore), weight_sum, lit(nb::none()).attr("cast")("double"));
  nb::object rows = lists.rows.attr("withColumn")("__weight", weight)
                        .attr("join")(metadata_vectors(item_metadata, item_col, lists.features), "on"_a = names(kItem),
                                      "how"_a = "left");
  // Each user's score-weighted sum of its items' metadata; a missing part adds nothing.
  nb::list sums;
  for (std::size_t j = 0; j < width; ++j) {
    nb::object part = f.attr("sum")(col(feature("__f", j)).attr("__mul__")(col("__weight")));
    sums.append(f.attr("coalesce")(part, lit(nb::float_(0.0))).attr("alias")(feature("__v", j).c_str()));
  }
  nb::object vectors = rows.attr("groupBy")(kUser).attr("agg")(*sums);
  // Unit vectors, a zero vector staying zero, summed in one aggregate with their squared
  // lengths and their count: the mean similarity over pairs needs nothing more.
  nb::object norm = vector_norm(vector_columns("__v", width));
  nb::dict units;
  for (std::size_t j = 0; j < width; ++j) {
    units[feature("__u", j).c_str()] = guarded_ratio(col(feature("__v", j)), norm, lit(nb::float_(0.0)));
  }
  nb::list unit_squares;
  for (std::size_t j = 0; j < width; ++j) unit_squares.append(squared(col(feature("__u", j))));
  nb::list totals;
  for (std::size_t j = 0; j < width; ++j) totals.append(f.attr("sum")(col(feature("__u", j))));
  totals.append(f.attr("sum")(added(unit_squares)));
  totals.append(f.attr("count")(lit(nb::int_(1))));
  nb::object row = aggregate_row(vectors.attr("withColumns")(units), totals);
  core::metrics::CosineSums cosine;
  cosine.count = static_cast<std::size_t>(nb::cast<std::int64_t>(row[nb::int_(width + 1)]));
  if (cosine.count < 2) return kNaN;
  for (std::size_t j = 0; j < width; ++j) cosine.total.push_back(value_of(row[nb::int_(j)]));
  cosine.squares = value_of(row[nb::int_(width)]);
  return 1.0 - core::metrics::mean_pair_cosine(cosine);
}

double spark_intra_list_similarity(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                                   nb::handle item_col, nb::kwargs) {
  Lists lists = listed(pred, item_metadata, k, user_col, item_col);
  const std::size_t width = nb::len(lists.features);
  if (width == 0) {
    throw nb::value_error(
        ("Item metadata does not contain any columns other than " + std::string(nb::str(item_col).c_str()) + ".")
            .c_str());
  }
  nb::module_ f = functions();
  nb::object rows = lists.rows.attr("join")(metadata_vectors(item_metadata, item_col, lists.features),
                                            "on"_a = names(kItem), "how"_a = "left");
  // The pairs of distinct items of one user's list, each once, the lesser item first.
  auto side = [&](const char* item, const char* prefix) {
    nb::list columns;
    columns.append(col(kUser));
    columns.append(col(kItem).attr("alias")(item));
    for (std::size_t j = 0; j < width; ++j)
      columns.append(col(feature("__f", j)).attr("alias")(feature(prefix, j).c_str()));
    return rows.attr("select")(*columns);
  };
  nb::object pairs = side("__item_a", "__a")
                         .attr("join")(side("__item_b", "__b"), "on"_a = names(kUser), "how"_a = "inner")
                         .attr("filter")(col("__item_a").attr("__lt__")(col("__item_b")));
  nb::object similarity = cosine_similarity(vector_columns("__a", width), vector_columns("__b", width));
  nb::object users =
      pairs.attr("groupBy")(kUser).attr("agg")(f.attr("avg")(similarity).attr("alias")("avg_similarity"));
  nb::list mean;
  mean.append(f.attr("avg")(col("avg_similarity")));
  return value_of(aggregate_row(users, mean)[nb::int_(0)]);
}

double spark_concept_drift(nb::handle pred, nb::handle label, nb::handle data, nb::handle timestamp_col, nb::kwargs) {
  nb::module_ f = functions();
  nb::object error =
      f.attr("abs")(column_of(pred).attr("cast")("double").attr("__sub__")(column_of(label).attr("cast")("double")));
  nb::object errors =
      data.attr("select")(column_of(timestamp_col).attr("alias")("__window"), error.attr("alias")("error"));
  nb::list rmse;
  rmse.append(f.attr("sqrt")(f.attr("avg")(squared(col("error")))).attr("alias")("rmse"));
  std::vector<double> windows;
  for (nb::handle row : windows_of(errors, rmse)) windows.push_back(value_of(row[nb::int_(1)]));
  if (windows.size() < 2) return 0.0;
  return rounded(core::metrics::mean_absolute_change(windows));
}

double spark_prediction_drift(nb::handle pred, nb::handle data, nb::handle timestamp_col, nb::kwargs) {
  nb::module_ f = functions();
  nb::object predictions = column_of(pred).attr("cast")("double");
  nb::object values =
      data.attr("select")(column_of(timestamp_col).attr("alias")("__window"), predictions.attr("alias")("p"));
  nb::list stats;
  stats.append(f.attr("mean")(col("p")).attr("alias")("mean"));
  stats.append(f.attr("stddev")(col("p")).attr("alias")("std"));
  std::vector<double> means;
  std::vector<double> stds;
  // A window without a mean or a spread (no value, or a single one) reads as 0.
  for (nb::handle row : windows_of(values, stats)) {
    means.push_back(value_or_zero(row[nb::int_(1)]));
    stds.push_back(value_or_zero(row[nb::int_(2)]));
  }
  if (means.size() < 2) return 0.0;
  return rounded(core::metrics::mean_relative_change(means, stds));
}

double spark_reconstruction_loss(nb::handle pred, nb::handle label, nb::handle data, nb::kwargs) {
  nb::module_ f = functions();
  nb::object difference =
      column_of(pred).attr("cast")("double").attr("__sub__")(column_of(label).attr("cast")("double"));
  nb::list loss;
  loss.append(f.attr("avg")(squared(difference)).attr("alias")("loss"));
  const double value = value_of(aggregate_row(data, loss)[nb::int_(0)]);
  return std::isnan(value) ? value : rounded(value);
}

}  // namespace pellar::spark::metrics::py
