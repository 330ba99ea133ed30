/*
 * Computes recommender metrics from pandas frames, turning key and score columns into native
 * columns and doubles before handing them to the kernels. Three routes lead there: the threshold
 * and error metrics pair rows by position, the ranking metrics join both frames on user and item,
 * and the similarity metrics join each user's top `k` rows with item metadata. The drift metrics
 * stay in NumPy for their means and deviations. Type checks, pandas calls and error messages need
 * the interpreter lock, so they come before the sections that release it, and Python results are
 * built once it is held again.
 */
#include "core/metrics/py/recommender_metrics.hpp"

#include <nanobind/ndarray.h>
#include "common/py/container_casters.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/metrics/py/metric_function.hpp"
#include "core/metrics/recommender_kernels.hpp"
#include "core/metrics/recommender_ranking.hpp"
#include "core/metrics/recommender_scores.hpp"

namespace pellar::core::metrics::py {
namespace {

using namespace nb::literals;

// Marks a missing value on the way in and, for several metrics, is the result for empty input.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <typename... Items>
nb::list list_with(Items&&... items) {
  nb::list out;
  (out.append(std::forward<Items>(items)), ...);
  return out;
}

nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }

bool is_frame(nb::handle value) { return is_instance(value, pandas().attr("DataFrame")); }

// Unlike `is_frame`, this refuses subclasses of DataFrame.
bool is_exact_frame(nb::handle value) { return value.type().is(pandas().attr("DataFrame")); }

// Converts to `dtype`, flattens row by row and copies into a vector, so the result no longer
// depends on a Python buffer and can be used without the interpreter lock. A block [[1, 2], [3,
// 4]] becomes 1, 2, 3, 4. `dtype` must name the same type as `T`, or the cast to the typed view
// fails.
template <typename T>
std::vector<T> copy_array(nb::handle values, const char* dtype) {
  nb::object array = numpy().attr("ascontiguousarray")(values, "dtype"_a = dtype);
  array = array.attr("ravel")();
  auto view = nb::cast<nb::ndarray<const T, nb::ndim<1>, nb::c_contig>>(array);
  return std::vector<T>(view.data(), view.data() + view.shape(0));
}

// A column's values as doubles, missing values as NaN.
std::vector<double> doubles_of(nb::handle column) {
  // `na_value` lets pandas' own missing marker, which has no float form, become NaN.
  return copy_array<double>(column.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = kNaN), "float64");
}

// The score columns of both frames, after the two-frame type check.
std::pair<nb::object, nb::object> paired_scores(nb::handle pred, nb::handle label, nb::handle user_col,
                                                nb::handle item_col) {
  if (!is_frame(pred) || !is_frame(label)) throw nb::type_error("pred and label must be pandas dataframes.");
  // Each frame finds its own score column, so the two names may differ.
  nb::object pred_col = score_column(pred, user_col, item_col);
  nb::object label_col = score_column(label, user_col, item_col);
  return {pred[pred_col], label[label_col]};
}

// Two score columns paired by position; frames of different lengths are refused rather
// than broadcast.
std::pair<std::vector<double>, std::vector<double>> positional_scores(nb::handle pred, nb::handle label,
                                                                      nb::handle user_col, nb::handle item_col) {
  // Neither the index nor the user and item values are compared: row i of `pred` meets row i of
  // `label`, and the caller must supply both in the same order.
  auto [pred_scores, label_scores] = paired_scores(pred, label, user_col, item_col);
  std::vector<double> p = doubles_of(pred_scores);
  std::vector<double> l = doubles_of(label_scores);
  if (p.size() != l.size()) {
    throw nb::value_error(("pred and label must have the same number of rows, got " + std::to_string(p.size()) +
                           " and " + std::to_string(l.size()) + ".")
                              .c_str());
  }
  return {std::move(p), std::move(l)};
}

RelevanceCounts counts_of(nb::handle pred, nb::handle label, double threshold, nb::handle user_col,
                          nb::handle item_col) {
  auto [p, l] = positional_scores(pred, label, user_col, item_col);
  // Both vectors are owned copies, so counting needs no Python object.
  nb::gil_scoped_release release;
  return relevance_counts(p, l, threshold);
}

// One column of a frame as a table column, its buffers kept with it.
struct KeyColumn {
  // `column()` returns a reference into this table; the `KeyColumn` has to outlive each use of it.
  datasets::py::FrameTable table;
  const datasets::TableColumn& column() const { return table.table->column(0); }
};

KeyColumn key_column(nb::handle frame, nb::handle name) {
  nb::object series = frame[name];
  // Indexing a frame by a name that several columns share gives a DataFrame instead of a Series,
  // and a join key must be a single column.
  if (!nb::isinstance(series, pandas().attr("Series"))) {
    throw nb::value_error(("The column " + nb::cast<std::string>(nb::str(name)) + " is not unique.").c_str());
  }
  KeyColumn out;
  datasets::py::add_columns(out.table, series);
  return out;
}

// Keys that cannot match (numbers against texts, say) are refused by pandas' own join, with
// its message; any it accepts are matched natively.
void check_join_keys(nb::handle left, nb::handle right,
                     const std::vector<std::pair<const KeyColumn*, const KeyColumn*>>& keys, nb::handle on) {
  for (const auto& [first, second] : keys) {
    if (!keys_comparable(first->column(), second->column())) {
      // Run for the error it may raise; the joined frame is discarded. `on` is a list, so
      // `left[on]` stays a frame of just the keys. One merge covers all key pairs, hence the
      // return after the first pair that is not comparable.
      left[on].attr("merge")(right[on], "on"_a = on, "how"_a = "left");
      return;
    }
  }
}

// A side of a ranking: its key columns and its scores as doubles (NaN missing).
struct Side {
  KeyColumn user;
  KeyColumn item;
  std::vector<double> scores;
  // Empty unless the users have no common order; then it holds one sort place per row.
  std::vector<std::int64_t> user_places;
  // The result points into this `Side`, which must stay alive and in place while the rows are in
  // use.
  ScoredRows rows() const { return {&user.column(), &item.column(), scores, user_places}; }
};

Side side_of(nb::handle frame, nb::handle user_col, nb::handle item_col, nb::handle score) {
  Side side{key_column(frame, user_col), key_column(frame, item_col), doubles_of(frame[score]), {}};
  // Users whose values do not compare with each other (numbers beside texts) take the
  // places the frame's own sort gives them.
  if (key_family(side.user.column()) == KeyFamily::kOther) {
    // The codes number the distinct users in sorted order, so equal users share a code and the
    // native sort can compare integers. A missing user gets -1.
    nb::object places = pandas().attr("Categorical")(frame[user_col], "ordered"_a = true).attr("codes");
    side.user_places = copy_array<std::int64_t>(places, "int64");
  }
  return side;
}

RankedRows ranked(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col) {
  // Stricter than the positional metrics: a DataFrame subclass is refused here.
  if (!is_exact_frame(pred) || !is_exact_frame(label)) {
    throw nb::type_error("pred and label must be pandas dataframes.");
  }
  const Side left = side_of(pred, user_col, item_col, score_column(pred, user_col, item_col));
  const Side right = side_of(label, user_col, item_col, score_column(label, user_col, item_col));
  // May call pandas, so it has to come before the lock is released.
  check_join_keys(pred, label, {{&left.user, &right.user}, {&left.item, &right.item}}, list_with(user_col, item_col));
  // Declared after both sides, so the lock is back before their column buffers are released.
  nb::gil_scoped_release release;
  return ranked_rows(left.rows(), right.rows());
}

// A negative `k` gives empty lists; cast directly, -1 would become the largest `size_t` and lift
// the limit altogether.
std::size_t list_length(std::int64_t k) { return k < 0 ? 0 : static_cast<std::size_t>(k); }

// Each user's first `k` rows of `pred` by predicted score, joined with the item metadata
// on the item column (every listed row kept): the user numbers, the listed scores and the
// metadata features of each joined row (NaN without a metadata row), row-major.
struct Lists {
  // The three vectors run in step: entry i of `users` and `scores` belongs to `matrix` entries i *
  // width up to (i + 1) * width. With two features, row 3 holds entries 6 and 7.
  std::vector<std::int64_t> users;
  std::vector<double> scores;
  std::vector<double> matrix;
};

// The metadata features as one float64 block. Items are compared by numbers: a column of
// texts (a genre) is refused with the names of the columns that hold values of no number.
nb::object metadata_block(nb::handle item_metadata, nb::handle features) {
  auto numbers = [&](nb::handle frame) { return frame.attr("to_numpy")("dtype"_a = "float64", "na_value"_a = kNaN); };
  // The whole block is tried first, so the usual case costs one conversion. Only after a value or
  // type error are the columns tried singly, to collect the names for the message; other
  // exceptions pass through unchanged.
  try {
    return numbers(item_metadata[features]);
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
  }
  std::vector<std::string> refused;
  for (nb::handle feature : features) {
    // A one-element list as the index keeps the selection a frame, so the same conversion applies
    // as for the whole block.
    nb::list one;
    one.append(feature);
    try {
      numbers(item_metadata[one]);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_ValueError) && !error.matches(PyExc_TypeError)) throw;
      refused.push_back(nb::cast<std::string>(nb::str(feature)));
    }
  }
  throw nb::value_error(non_numeric_metadata_message(refused).c_str());
}

Lists listed_with_metadata(nb::handle pred, nb::handle item_metadata, nb::handle features, std::int64_t k,
                           nb::handle user_col, nb::handle item_col, nb::handle score_col) {
  const Side listed = side_of(pred, user_col, item_col, score_col);
  const KeyColumn items = key_column(item_metadata, item_col);
  // Only the item column joins the two frames; the user column plays no part in the metadata
  // match.
  check_join_keys(pred, item_metadata, {{&listed.item, &items}}, list_with(item_col));
  nb::object block = metadata_block(item_metadata, features);
  const std::vector<double> metadata = copy_array<double>(block, "float64");
  // The row width of `metadata` and of the resulting `matrix`; callers must split the matrix by
  // the length of the same `features` list.
  const std::size_t width = nb::len(features);
  Lists lists;
  // From here on only native data is touched. `listed` and `items` were declared earlier, so their
  // buffers are released after the lock has been taken back.
  nb::gil_scoped_release release;
  ListedRows rows = listed_rows(listed.rows(), items.column(), list_length(k));
  lists.users = std::move(rows.users);
  lists.scores = std::move(rows.scores);
  lists.matrix = listed_metadata(rows.metadata_rows, metadata, width);
  return lists;
}

// A frame argument of a drift metric as an array: a frame that holds the user or item
// column is reduced to its score column, so that ids never enter a mean.
nb::object drift_values(nb::handle values, nb::handle kwargs) {
  nb::object source = nb::borrow(values);
  // Values that are not a frame go straight to the conversion. A frame with columns user_id,
  // item_id and score is cut to score; one with neither id column keeps all its columns and
  // becomes a two-dimensional array.
  if (is_frame(values)) {
    nb::object user_col = kwargs.attr("get")("user_col", "user_id");
    nb::object item_col = kwargs.attr("get")("item_col", "item_id");
    nb::object columns = values.attr("columns");
    if (common::py::sequence_contains(columns, user_col) || common::py::sequence_contains(columns, item_col)) {
      source = values[score_column(values, user_col, item_col)];
    }
  }
  return numpy().attr("asarray")(source, "dtype"_a = "float64");
}

// Goes through a Python float first, so NumPy scalars are accepted as well.
double as_double(nb::handle value) { return nb::cast<double>(nb::float_(value)); }

// Uses Python's own `round`, which works on the exact binary value: 2.675 gives 2.67, where
// multiplying by 100 and rounding could give 2.68.
nb::object round2(double value) { return common::py::cached_module("builtins").attr("round")(nb::float_(value), 2); }

}  // namespace

// Column order decides: with user_id, item_id, rank, score the answer is rank. Names are compared
// by Python equality, so they need not be strings.
nb::object score_column(nb::handle df, nb::handle user_col, nb::handle item_col) {
  for (nb::handle column : df.attr("columns")) {
    if (!column.equal(user_col) && !column.equal(item_col)) return nb::borrow(column);
  }
  throw nb::value_error(
      "DataFrame must contain at least one column that is not a user or item column to be used as the score "
      "column.");
}

nb::object binary_positives(nb::handle df, nb::handle score_col, double threshold) {
  const std::vector<std::uint8_t> flags = relevant_flags(doubles_of(df[score_col]), threshold);
  nb::list out;
  for (std::uint8_t flag : flags) out.append(nb::bool_(flag != 0));
  // The explicit dtype keeps an empty frame's result boolean; NumPy would otherwise make an empty
  // list a float array.
  return numpy().attr("asarray")(out, "dtype"_a = "bool");
}

// Like the two metrics after it, derives its value from the shared relevance counts and so raises
// when the frames differ in length. The unnamed keyword arguments are accepted and ignored, so a
// caller can pass one common set to every metric.
nb::object precision(nb::handle pred, nb::handle label, double relevance_threshold, nb::handle user_col,
                     nb::handle item_col, nb::kwargs) {
  return nb::float_(precision_of(counts_of(pred, label, relevance_threshold, user_col, item_col)));
}

nb::object recall_score(nb::handle pred, nb::handle label, double relevance_threshold, nb::handle user_col,
                        nb::handle item_col, nb::kwargs) {
  return nb::float_(recall_of(counts_of(pred, label, relevance_threshold, user_col, item_col)));
}

nb::object f1_score(nb::handle pred, nb::handle label, double relevance_threshold, nb::handle user_col,
                    nb::handle item_col, nb::kwargs) {
  return nb::float_(f1_of(counts_of(pred, label, relevance_threshold, user_col, item_col)));
}

// Joins and orders the rows through `ranked`, then averages over users. Row order in the two
// frames need not agree, unlike in the positional metrics.
nb::object map_at_k(nb::handle pred, nb::handle label, std::int64_t k, double relevance_threshold, nb::handle user_col,
                    nb::handle item_col, nb::kwargs) {
  const RankedRows rows = ranked(pred, label, user_col, item_col);
  nb::gil_scoped_release release;
  const double value =
      mean_average_precision(rows.users, rows.pred, rows.observed, list_length(k), relevance_threshold);
  // The release guard is still in scope, and creating the Python float needs the lock. The guards
  // unwind in reverse order after the result exists.
  nb::gil_scoped_acquire acquire;
  return nb::float_(value);
}

nb::object mar_at_k(nb::handle pred, nb::handle label, std::int64_t k, double relevance_threshold, nb::handle user_col,
                    nb::handle item_col, nb::kwargs) {
  const RankedRows rows = ranked(pred, label, user_col, item_col);
  nb::gil_scoped_release release;
  const double value = mean_average_recall(rows.users, rows.pred, rows.observed, list_length(k), relevance_threshold);
  nb::gil_scoped_acquire acquire;
  return nb::float_(value);
}

nb::object ndcg(nb::handle pred, nb::handle label, std::int64_t k, nb::handle user_col, nb::handle item_col,
                nb::kwargs) {
  const RankedRows rows = ranked(pred, label, user_col, item_col);
  nb::gil_scoped_release release;
  // Takes no relevance threshold: the observed scores themselves are the gains, and `join_order`
  // is handed over in place of the predicted scores.
  const double value = normalised_dcg(rows.users, rows.observed, rows.join_order, list_length(k));
  nb::gil_scoped_acquire acquire;
  return nb::float_(value);
}

nb::object mae(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  // Pairs by position without a join, so frames of unequal length raise instead of being matched
  // on user and item.
  auto [p, l] = positional_scores(pred, label, user_col, item_col);
  return nb::float_(mean_absolute_error(p, l));
}

nb::object rmse(nb::handle pred, nb::handle label, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  auto [p, l] = positional_scores(pred, label, user_col, item_col);
  return nb::float_(root_mean_squared_error(p, l));
}

nb::object coverage(nb::handle pred, double relevance_threshold, nb::handle user_col, nb::handle item_col, nb::kwargs) {
  if (!is_frame(pred)) throw nb::type_error("pred must be  a pandas dataframes.");
  // Looked up before the empty check, so a frame without a score column raises even when it has no
  // rows.
  nb::object score_col = score_column(pred, user_col, item_col);
  if (nb::len(pred) == 0) return nb::float_(kNaN);
  const std::vector<std::uint8_t> flags = relevant_flags(doubles_of(pred[score_col]), relevance_threshold);
  const KeyColumn items = key_column(pred, item_col);
  std::int64_t covered = 0;
  std::int64_t total = 0;
  {
    nb::gil_scoped_release release;
    // Distinct items among the flagged rows, over distinct items in all rows. Items a, a, b, c
    // with scores 0.9, 0.2, 0.1, 0.8 and threshold 0.5 give a and c out of a, b and c, so 2 / 3.
    covered = distinct_present(items.column(), flags);
    total = distinct_present(items.column(), {});
  }
  // Both counts are integers; without the casts 2 / 3 would be 0.
  return nb::float_(static_cast<double>(covered) / static_cast<double>(total));
}

nb::list metadata_features(nb::handle item_metadata, nb::handle item_col) {
  nb::list features = common::py::as_list(item_metadata.attr("columns"));
  try {
    features.attr("remove")(item_col);
  } catch (nb::python_error& error) {
    // `list.remove` reports an absent element as a ValueError. It is raised again with the
    // column's name and the first error as its cause; any other error passes through.
    if (!error.matches(PyExc_ValueError)) throw;
    nb::raise_from(error, PyExc_ValueError, "Item metadata does not contain the index column %s.",
                   nb::str(item_col).c_str());
  }
  return features;
}

nb::object personalisation(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                           nb::handle item_col, nb::kwargs) {
  if (!is_frame(pred) || !is_frame(item_metadata)) {
    throw nb::type_error("pred and item_metadata must be pandas dataframes.");
  }
  nb::object score_col = score_column(pred, user_col, item_col);
  // Raises when the item column is absent from the metadata, before any ranking work is done.
  nb::list features = metadata_features(item_metadata, item_col);
  const Lists lists = listed_with_metadata(pred, item_metadata, features, k, user_col, item_col, score_col);
  const std::size_t width = nb::len(features);
  UserVectors vectors;
  {
    nb::gil_scoped_release release;
    vectors = score_weighted_user_vectors(lists.users, lists.scores, lists.matrix, width);
  }
  // Checked after the vectors are built, as only then is the number of listed users known. Empty
  // predictions therefore raise here, whereas `intra_list_similarity` returns NaN for them.
  if (vectors.users == 0 || width == 0) {
    throw nb::value_error("The similarity of the user vectors needs at least one user and one metadata column.");
  }
  if (!vectors.finite) throw nb::value_error("Input contains infinity or a value too large for dtype('float64').");
  return nb::float_(personalisation_score(vectors.vectors, vectors.users, width));
}

nb::object intra_list_similarity(nb::handle pred, nb::handle item_metadata, std::int64_t k, nb::handle user_col,
                                 nb::handle item_col, nb::kwargs) {
  if (!is_frame(pred) || !is_frame(item_metadata)) {
    throw nb::type_error("pred and item_metadata must be pandas dataframes.");
  }
  nb::object score_col = score_column(pred, user_col, item_col);
  nb::list features;
  // Gathers the features without raising for an absent item column; that surfaces later, when the
  // metadata's key column is read.
  for (nb::handle column : item_metadata.attr("columns")) {
    if (!column.equal(item_col)) features.append(column);
  }
  // Comes before the metadata is converted, so empty predictions give NaN even if a metadata
  // column holds text.
  if (nb::len(pred) == 0) return nb::float_(kNaN);
  const Lists lists = listed_with_metadata(pred, item_metadata, features, k, user_col, item_col, score_col);
  const std::vector<double>& matrix = lists.matrix;
  const std::size_t width = nb::len(features);
  if (width == 0) throw nb::value_error("The similarity of the listed items needs at least one metadata column.");
  // A listed item without a metadata row has NaN features, so it ends in the NaN error here
  // instead of spoiling the mean.
  switch (first_non_finite(matrix)) {
    case NonFinite::kNaN:
      throw nb::value_error("Input contains NaN.");
    case NonFinite::kInfinite:
      throw nb::value_error("Input contains infinity or a value too large for dtype('float64').");
    case NonFinite::kNone:
      break;
  }
  nb::gil_scoped_release release;
  const double value = mean_intra_list_similarity(lists.users, matrix, width);
  nb::gil_scoped_acquire acquire;
  return nb::float_(value);
}

// The distance between two root mean squared errors, one for each pair of predictions and labels.
// Errors of 0.5 and 0.8 give about 0.3, whichever is larger, and the result is not rounded, unlike
// in the two metrics below.
nb::object concept_drift(nb::handle pred, nb::handle label, nb::handle pred_test, nb::handle label_test,
                         nb::kwargs kwargs) {
  nb::object p = drift_values(pred, kwargs);
  nb::object l = drift_values(label, kwargs);
  nb::object pt = drift_values(pred_test, kwargs);
  nb::object lt = drift_values(label_test, kwargs);
  if (nb::len(p) == 0 || nb::len(pt) == 0) return nb::float_(kNaN);
  nb::handle np = numpy();
  // For predictions 1, 2 and labels 1, 4 the differences are 0 and -2, the mean square is 2 and
  // the error about 1.41.
  auto error = [&](nb::handle a, nb::handle b) {
    return as_double(np.attr("sqrt")(np.attr("mean")(np.attr("square")(np.attr("subtract")(a, b)))));
  };
  return nb::float_(std::fabs(error(p, l) - error(pt, lt)));
}

nb::object prediction_drift(nb::handle pred, nb::handle pred_test, nb::kwargs kwargs) {
  nb::object p = drift_values(pred, kwargs);
  nb::object pt = drift_values(pred_test, kwargs);
  // Answers before the means are taken, since NumPy's mean of nothing would warn.
  if (nb::len(p) == 0 || nb::len(pt) == 0) return nb::float_(kNaN);
  nb::handle np = numpy();
  const double train_mean = as_double(np.attr("mean")(p));
  // NumPy's default is the population deviation, dividing by n: values 1 and 3 give 1.0, not 1.41.
  const double train_std = as_double(np.attr("std")(p));
  const double test_mean = as_double(np.attr("mean")(pt));
  const double test_std = as_double(np.attr("std")(pt));
  return round2(prediction_drift_score(train_mean, train_std, test_mean, test_std));
}

nb::object reconstruction_loss(nb::handle pred, nb::handle pred_test, nb::kwargs kwargs) {
  nb::object p = drift_values(pred, kwargs);
  nb::object pt = drift_values(pred_test, kwargs);
  // Inputs of different lengths are compared over the shorter one; the rest is ignored. For 1, 2,
  // 3 against 1.5, 2 the differences are 0.5 and 0, so the loss is 0.25.
  const std::size_t n = std::min(nb::len(p), nb::len(pt));
  if (n == 0) return nb::float_(kNaN);
  nb::handle np = numpy();
  // Cuts along the first axis, so for a two-dimensional array it takes the first n rows with all
  // their columns.
  nb::slice head(static_cast<Py_ssize_t>(0), static_cast<Py_ssize_t>(n), static_cast<Py_ssize_t>(1));
  nb::object loss = np.attr("mean")(np.attr("abs")(np.attr("subtract")(p[head], pt[head])));
  return round2(as_double(loss));
}

}  // namespace pellar::core::metrics::py
