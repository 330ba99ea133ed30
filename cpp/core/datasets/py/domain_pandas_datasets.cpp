/*
 * Backs the recommender, embeddings and time series datasets with pandas objects, and gives each a
 * checksum of its contents. Denormalized recommender data is checked for its columns first and
 * then passed to the given class, whose accessors select from the held frames on each call and
 * cache nothing. The embeddings constructor folds the component columns into one vector per item,
 * the layout that its checksum and its lookup by item read back. The time series constructor
 * settles its id and checksum once, from the caller's values or from the name and data. A failed
 * lookup surfaces as a Python ValueError carrying the original exception as its cause.
 */
#include "core/datasets/py/domain_pandas_datasets.hpp"
#include "common/py/checked_objects.hpp"

#include <exception>
#include <string>
#include <vector>

#include <nanobind/ndarray.h>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/python_errors.hpp"
#include "common/value_text.hpp"
#include "core/datasets/domain_checksums.hpp"
#include "core/datasets/embedding_checksum.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/frame_checksum.hpp"
#include "core/datasets/py/frame_table.hpp"
#include "core/datasets/py/label_numbers.hpp"
#include "core/datasets/kind_lists.hpp"

namespace pellar::core::datasets::py {

using namespace nb::literals;

namespace {

nb::module_ pandas() { return common::py::cached_module("pandas"); }

nb::list names_list(std::initializer_list<nb::handle> names) {
  nb::list out = common::py::new_list();
  for (nb::handle name : names) out.append(name);
  return out;
}

std::string text(nb::handle value) { return object_text(value); }

// Both recommender checksums take the metadata's part from here, so a dataset without metadata has
// neither of them: the exception leaves the whole call.
Uint128 metadata_hash(nb::handle metadata) {
  if (metadata.is_none()) {
    throw common::InvalidArgument("The dataset has no item metadata, so it has no checksum.");
  }
  return frame_checksum_number(metadata);
}

using AnyVector = nb::ndarray<nb::ro, nb::ndim<1>, nb::c_contig, nb::device::cpu>;

// Numbers of the three native types are borrowed, not copied: `view.data` points into `array`, so
// `owners` has to outlive the view. Everything else takes the text path, an int32 vector for
// example, because its type matches none of the three branches.
EmbeddingVector view_of(nb::handle value, std::vector<nb::object>& owners) {
  EmbeddingVector view;
  // May return the value's own array or a packed copy. A strided slice is copied, which is why the
  // array kept below is this one and not `value`.
  nb::object array = common::py::cached_module("numpy").attr("ascontiguousarray")(value);
  AnyVector vector;
  if (nb::cast<int>(array.attr("ndim")) == 1 && nb::try_cast<AnyVector>(array, vector)) {
    view.size = vector.shape(0);
    view.data = vector.data();
    if (vector.dtype() == nb::dtype<double>())
      view.kind = EmbeddingVector::Kind::kFloat64;
    else if (vector.dtype() == nb::dtype<float>())
      view.kind = EmbeddingVector::Kind::kFloat32;
    else if (vector.dtype() == nb::dtype<std::int64_t>())
      view.kind = EmbeddingVector::Kind::kInt64;
    // The kind is still the text one when no branch matched; the array then needs no owner, as its
    // elements are written out below.
    if (view.kind != EmbeddingVector::Kind::kTexts) {
      owners.push_back(array);
      return view;
    }
  }
  // Any other vector: each element in its own text form, in the same layout.
  view.text = "[";
  // `ravel` flattens an array of more dimensions, so a 2 x 2 array is written as one run of four
  // elements.
  bool first = true;
  for (nb::handle element : array.attr("ravel")().attr("tolist")()) {
    if (!first) view.text += ", ";
    first = false;
    append_object_text(view.text, element);
  }
  view.text += "]";
  return view;
}

}  // namespace

// Call it inside a catch block: elsewhere there is no current exception to convert.
nb::object current_exception_object() { return common::py::exception_to_python(std::current_exception()); }

// Never returns normally, which lets callers end a catch block with it and no return value. It
// matches Python's `raise ... from cause`; an invalid or None cause leaves the error without one.
// The error indicator must be set before `nb::python_error` is constructed, since that object
// takes over the pending error.
void raise_value_error_from(const std::string& message, nb::handle cause) {
  nb::object error = nb::handle(PyExc_ValueError)(message);
  if (cause.is_valid() && !cause.is_none()) error.attr("__cause__") = cause;
  PyErr_SetObject(PyExc_ValueError, error.ptr());
  throw nb::python_error();
}

void check_denormalized_columns(nb::handle columns, nb::handle user_col, nb::handle item_col,
                                nb::handle recommendation_score_col, nb::handle engagement_score_col) {
  nb::list required = names_list({user_col, item_col, recommendation_score_col, engagement_score_col});
  LabelNumbers numbers;
  // The positions index `required`, so the message prints the caller's own labels. Positions 1 and
  // 2, for labels i and r, give {'i', 'r'}.
  const std::vector<std::size_t> missing = first_of_each_not_in(numbers.of(required), numbers.of(columns));
  if (missing.empty()) return;
  std::string names;
  for (std::size_t position : missing) {
    if (!names.empty()) names += ", ";
    names += "'" + text(required[position]) + "'";
  }
  throw common::InvalidArgument("Missing required columns in denormalized data: {" + names + "}");
}

nb::object create_recommender_from_denormalized(nb::handle cls, nb::handle denormalized_data, nb::handle item_metadata,
                                                nb::handle user_col, nb::handle item_col,
                                                nb::handle recommendation_score_col, nb::handle engagement_score_col,
                                                bool check_metadata) {
  check_denormalized_columns(denormalized_data.attr("columns"), user_col, item_col, recommendation_score_col,
                             engagement_score_col);
  // Absent metadata passes even when the check is asked for; only metadata that is there must hold
  // the item column.
  if (check_metadata && !item_metadata.is_none() &&
      !common::py::sequence_contains(common::py::as_list(item_metadata.attr("columns")), item_col)) {
    throw common::InvalidArgument("Item metadata does not contain column '" + text(item_col) + "'");
  }
  // Called with keywords through `cls`, so a subclass gets an instance of itself, provided its
  // constructor accepts these names.
  return cls("user_item_engagement_scores"_a = denormalized_data, "item_metadata"_a = item_metadata,
             "user_col"_a = user_col, "item_col"_a = item_col, "recommendation_score_col"_a = recommendation_score_col,
             "engagement_score_col"_a = engagement_score_col);
}

// ---------------------------------------------------------------- recommender

template <>
nb::object PandasRecommenderDataset::users() const {
  // `unique` keeps the order of first appearance and counts a missing value as one entry, so
  // `number_of_users` includes it too.
  return pandas().attr("Series")(scores[user_col].attr("unique")());
}

template <>
nb::object PandasRecommenderDataset::items() const {
  return pandas().attr("Series")(scores[item_col].attr("unique")());
}

template <>
std::int64_t PandasRecommenderDataset::number_of_users() const {
  return static_cast<std::int64_t>(nb::len(users()));
}

template <>
std::int64_t PandasRecommenderDataset::number_of_items() const {
  return static_cast<std::int64_t>(nb::len(items()));
}

template <>
nb::object PandasRecommenderDataset::recommendation_scores() const {
  return scores[names_list({user_col, item_col, recommendation_score_col})];
}

template <>
nb::object PandasRecommenderDataset::engagement_scores() const {
  return scores[names_list({user_col, item_col, engagement_score_col})];
}

template <>
nb::object PandasRecommenderDataset::recommendation_scores_for(nb::handle user) const {
  // A user without rows gives an empty frame, not an error, and the rows that match keep their
  // index labels.
  nb::object mask = scores[user_col].attr("__eq__")(user);
  return scores.attr("loc")[common::py::tuple_of(mask, names_list({user_col, item_col, recommendation_score_col}))];
}

template <>
nb::object PandasRecommenderDataset::engagement_scores_for(nb::handle user) const {
  nb::object mask = scores[user_col].attr("__eq__")(user);
  return scores.attr("loc")[common::py::tuple_of(mask, names_list({user_col, item_col, engagement_score_col}))];
}

template <>
nb::object PandasRecommenderDataset::item_metadata_for(nb::handle item) const {
  // An empty selection fails only at `iloc[0]`. The catch takes every failure, so absent metadata
  // or a missing item column is also reported as an item not found, with the real reason in the
  // cause. If several rows match, the first is returned.
  try {
    nb::object selected = metadata[metadata[item_col].attr("__eq__")(item)];
    nb::object rest = selected.attr("drop")("columns"_a = names_list({item_col}));
    return rest.attr("iloc")[nb::int_(0)];
  } catch (...) {
    nb::object cause = current_exception_object();
    raise_value_error_from("Unable to find item " + text(item), cause);
  }
}

template <>
nb::object PandasRecommenderDataset::item_metadata_dimensions() const {
  nb::list names = common::py::as_list(metadata.attr("columns"));
  // Edits the list made from the column index, not the frame. `remove` raises a ValueError when
  // the item column is not there.
  names.attr("remove")(item_col);
  // The explicit type keeps the labels as objects, even when no column is left or all labels are
  // integers.
  return pandas().attr("Series")(names, "dtype"_a = "object");
}

template <>
nb::dict PandasRecommenderDataset::checksum() const {
  const Uint128 recommendations = frame_checksum_number(scores);
  const Uint128 meta = metadata_hash(metadata);
  nb::dict out = common::py::new_dict();
  // The two entries use different notations, hexadecimal here and decimal for the metadata;
  // changing either changes the strings callers compare.
  out[nb::cast(RecommenderDataSegment::RECOMMENDATIONS)] = to_hex(recommendations);
  out[nb::cast(RecommenderDataSegment::METADATA)] = decimal_text(meta);
  return out;
}

template <>
std::string PandasRecommenderDataset::overall_checksum() const {
  const Uint128 recommendations = frame_checksum_number(scores);
  // Combines the two numbers themselves, not the texts that `checksum` returns.
  return hex_of_sum(recommendations, metadata_hash(metadata));
}

// ---------------------------------------------------------------- embeddings

PandasEmbeddingsDataset::PandasEmbeddingsDataset(nb::handle embeddings, nb::handle name, nb::handle item_col)
    : item_id(nb::borrow(item_col)),
      dataset_name(name.is_none() ? nb::object(nb::str("anonymous")) : nb::borrow(name)) {
  nb::object frame = pandas().attr("DataFrame")();
  nb::object item_values = embeddings[item_col];
  // The first column assigned to the empty frame gives it its index, so the vectors added later
  // line up with the items by position.
  frame[item_col] = item_values;
  nb::list components = common::py::new_list();
  // The frame's column order becomes the order of the vector's components, and so affects the
  // checksum.
  for (nb::handle column : embeddings.attr("columns")) {
    if (!column.equal(item_col)) components.append(column);
  }
  // One matrix of the component columns, then one row array per item.
  nb::object matrix = embeddings[components].attr("to_numpy")();
  const std::size_t rows = nb::len(matrix);
  // An object array made beforehand holds each row as a single cell. Three items with two
  // component columns give a 3 x 2 matrix, then three cells holding vectors of length 2.
  nb::object vectors = common::py::cached_module("numpy").attr("empty")(rows, "dtype"_a = "object");
  for (std::size_t row = 0; row < rows; ++row) {
    // `PySequence_GetItem` returns a new reference, hence `steal`; on failure it is null with the
    // Python error already set.
    nb::object vector = nb::steal(PySequence_GetItem(matrix.ptr(), static_cast<Py_ssize_t>(row)));
    if (!vector.is_valid() || PySequence_SetItem(vectors.ptr(), static_cast<Py_ssize_t>(row), vector.ptr()) != 0) {
      throw nb::python_error();
    }
  }
  frame["embedding"] = vectors;
  data = frame;
}

// Leaves the fields as null handles, so no other method may run on the object afterwards.
void PandasEmbeddingsDataset::clear() { item_id = dataset_name = data = nb::object(); }

std::string PandasEmbeddingsDataset::checksum() const {
  nb::object frame = data;
  const FrameTable items = frame_table(frame[names_list({item_id})]);
  const std::int64_t rows = items.table->rows();
  // Without rows there is nothing to hash, and the embedding column is not read.
  if (rows == 0) return "0";
  nb::object column = frame["embedding"].attr("to_numpy")();
  std::vector<nb::object> owners;
  std::vector<EmbeddingVector> vectors;
  vectors.reserve(static_cast<std::size_t>(rows));
  for (nb::handle value : column) vectors.push_back(view_of(value, owners));
  const TableColumn& item = items.table->column(0);
  Uint128 total = 0;
  {
    // All Python reads are finished by now. `items`, `column` and `owners` stay in scope past this
    // block, which keeps the borrowed buffers alive while the hash runs without the GIL.
    nb::gil_scoped_release release;
    total = embeddings_checksum(item, vectors);
  }
  return decimal_text(total);
}

nb::object PandasEmbeddingsDataset::embedding_values_for(nb::handle item) const {
  // Selected outside the try, so an error of the comparison itself reaches the caller unchanged;
  // only an empty selection becomes the ValueError below.
  nb::object selected = data[data[item_id].attr("__eq__")(item)]["embedding"];
  try {
    return selected.attr("iloc")[nb::int_(0)];
  } catch (nb::python_error& error) {
    if (!error.matches(PyExc_IndexError)) throw;
    nb::object cause = common::py::exception_value(error);
    raise_value_error_from("No item with id \"" + text(item) + "\" in the dataset.", cause);
  }
}

// ---------------------------------------------------------------- time series

PandasTimeSeriesDataset::PandasTimeSeriesDataset(nb::handle data_, nb::handle name_, nb::handle predictions_,
                                                 nb::handle dataset_id, nb::handle overall_checksum_)
    : data(nb::borrow(data_)), name(nb::borrow(name_)), predictions(nb::borrow(predictions_)) {
  nb::object index = data.attr("index");
  if (!nb::isinstance(index, pandas().attr("DatetimeIndex"))) {
    throw common::InvalidArgument("'data' must be timeseries data with timeseries index");
  }
  // An empty text or a zero counts as no id, as None does.
  if (!dataset_id.is_none() && common::py::truth(dataset_id)) {
    id = nb::borrow(dataset_id);
  } else {
    const Py_hash_t hashed = PyObject_Hash(name.ptr());
    // -1 is how `PyObject_Hash` reports failure, such as an unhashable name. Otherwise a hash of
    // 42 gives the id "ts_42".
    if (hashed == -1 && PyErr_Occurred()) throw nb::python_error();
    std::string derived = "ts_";
    common::append_uint_text(derived, magnitude(static_cast<std::int64_t>(hashed)));
    id = nb::str(derived.c_str());
  }
  if (!overall_checksum_.is_none() && common::py::truth(overall_checksum_)) {
    // A given checksum is kept without hashing the data or comparing the two.
    overall_checksum = nb::borrow(overall_checksum_);
  } else {
    // A series is hashed as a frame of one column. The predictions take no part in the checksum,
    // and later changes to `data` do not update it.
    nb::object frame = nb::isinstance(data, pandas().attr("Series")) ? nb::object(data.attr("to_frame")()) : data;
    overall_checksum = nb::str(to_hex(frame_checksum_number(frame)).c_str());
  }
}

void PandasTimeSeriesDataset::clear() { data = name = predictions = id = overall_checksum = nb::object(); }

}  // namespace pellar::core::datasets::py
