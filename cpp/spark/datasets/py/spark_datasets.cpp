/*
 * Answers questions about the recommender, embeddings and time-series datasets with PySpark calls
 * on the frames they hold. Column names go through column_of and compared values through lit, so
 * awkward names and plain values are treated alike everywhere. Selections and filters stay lazy,
 * whereas counts, checksums and embedding_values_for start Spark jobs when called. The checksums
 * rest on hash_df and differ in how its number is added up and written out.
 */
#include "spark/datasets/py/spark_datasets.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"
#include "core/datasets/py/domain_pandas_datasets.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;
using core::datasets::Int128;
using core::datasets::py::current_exception_object;
using core::datasets::py::object_text;
using core::datasets::py::raise_value_error_from;

namespace {

nb::list columns_of(std::initializer_list<nb::handle> names) {
  nb::list out;
  for (nb::handle name : names) out.append(column_of(name));
  return out;
}

// The rows of `frame` whose column `name` equals the literal `value`.
nb::object rows_equal(nb::handle frame, nb::handle name, nb::handle value) {
  return frame.attr("filter")(column_of(name).attr("__eq__")(lit(value)));
}

// Hands back the same borrowed handle, not a new reference. The checksum members call it before
// hashing, so a dataset without metadata fails before any Spark job starts.
nb::handle no_metadata(nb::handle metadata) {
  if (metadata.is_none()) throw common::InvalidArgument("The dataset has no item metadata frame.");
  return metadata;
}

std::string text(nb::handle value) { return object_text(value); }

}  // namespace

// ---------------------------------------------------------------- recommender

}  // namespace pellar::spark::datasets::py

// The Spark kind's members, specialised where the recommender template lives.
namespace pellar::core::datasets::py {

using namespace pellar::spark::datasets::py;

template <>
nb::object SparkRecommenderDataset::users() const {
  // distinct keeps null as a value of its own, so a null user is one row here and adds one to
  // number_of_users.
  return scores.attr("select")(column_of(user_col)).attr("distinct")();
}

template <>
nb::object SparkRecommenderDataset::items() const {
  return scores.attr("select")(column_of(item_col)).attr("distinct")();
}

template <>
std::int64_t SparkRecommenderDataset::number_of_users() const {
  return nb::cast<std::int64_t>(users().attr("count")());
}

template <>
std::int64_t SparkRecommenderDataset::number_of_items() const {
  return nb::cast<std::int64_t>(items().attr("count")());
}

template <>
nb::object SparkRecommenderDataset::recommendation_scores() const {
  return scores.attr("select")(columns_of({user_col, item_col, recommendation_score_col}));
}

template <>
nb::object SparkRecommenderDataset::engagement_scores() const {
  return scores.attr("select")(columns_of({user_col, item_col, engagement_score_col}));
}

template <>
nb::object SparkRecommenderDataset::recommendation_scores_for(nb::handle user) const {
  try {
    // The try covers building the query, not running it: a value that lit can't convert is
    // reported here, while failures during evaluation surface later, where the returned frame is
    // used.
    return rows_equal(scores, user_col, user)
        .attr("select")(columns_of({user_col, item_col, recommendation_score_col}));
  } catch (...) {
    nb::object cause = current_exception_object();
    raise_value_error_from("Unable to find user " + text(user), cause);
  }
}

template <>
nb::object SparkRecommenderDataset::engagement_scores_for(nb::handle user) const {
  try {
    return rows_equal(scores, user_col, user).attr("select")(columns_of({user_col, item_col, engagement_score_col}));
  } catch (...) {
    nb::object cause = current_exception_object();
    raise_value_error_from("Unable to find user " + text(user), cause);
  }
}

template <>
nb::object SparkRecommenderDataset::item_metadata_for(nb::handle item) const {
  try {
    return rows_equal(metadata, item_col, item);
  } catch (...) {
    nb::object cause = current_exception_object();
    raise_value_error_from("Unable to find item " + text(item), cause);
  }
}

template <>
nb::object SparkRecommenderDataset::item_metadata_dimensions() const {
  nb::handle frame = no_metadata(metadata);
  nb::list rows;
  bool first = true;
  // The first column is skipped by position, whatever its name: columns id, genre, year give the
  // rows (genre) and (year).
  for (nb::handle name : frame.attr("columns")) {
    if (!first) rows.append(nb::make_tuple(name));
    first = false;
  }
  nb::module_ types = common::py::cached_module("pyspark.sql.types");
  nb::list fields;
  // The schema is spelled out because Spark can't infer types from an empty list, which is what a
  // metadata frame with a single column leaves in rows.
  fields.append(types.attr("StructField")("item_metadata_dimensions", types.attr("StringType")(), false));
  nb::object schema = types.attr("StructType")(fields);
  return frame.attr("sparkSession").attr("createDataFrame")(rows, schema);
}

template <>
nb::dict SparkRecommenderDataset::checksum() const {
  nb::handle meta = no_metadata(metadata);
  const std::int64_t recommendations = hash_df(scores);
  const std::int64_t items_hash = hash_df(meta);
  using core::datasets::py::RecommenderDataSegment;
  nb::dict out;
  out[nb::cast(RecommenderDataSegment::RECOMMENDATIONS)] = core::datasets::signed_hex(recommendations);
  out[nb::cast(RecommenderDataSegment::METADATA)] = core::datasets::signed_decimal(items_hash);
  return out;
}

template <>
std::string SparkRecommenderDataset::overall_checksum() const {
  nb::handle meta = no_metadata(metadata);
  // Two 64-bit hashes can add up to more than 64 bits hold: 2^63 - 1 twice is 2^64 - 2. Each is
  // widened before the addition, since widening the result would come too late.
  const Int128 sum = static_cast<Int128>(hash_df(scores)) + static_cast<Int128>(hash_df(meta));
  return core::datasets::signed_hex(sum);
}

}  // namespace pellar::core::datasets::py

namespace pellar::spark::datasets::py {

// ---------------------------------------------------------------- embeddings

SparkEmbeddingsDataset::SparkEmbeddingsDataset(nb::handle embeddings, nb::handle name, nb::handle item_col)
    : item_id(nb::borrow(item_col)),
      dataset_name(name.is_none() ? nb::object(nb::str("anonymous")) : nb::borrow(name)) {
  // Each column other than item_col becomes an input of the vector, in the frame's column order,
  // so reordering the columns changes the vectors and with them the checksum.
  nb::list inputs;
  for (nb::handle column : embeddings.attr("columns")) {
    if (!column.equal(item_col)) inputs.append(column);
  }
  nb::object assembler = common::py::cached_module("pyspark.ml.feature")
                             .attr("VectorAssembler")("inputCols"_a = inputs, "outputCol"_a = "embedding");
  // Nothing is computed yet. VectorAssembler raises on null inputs by default, so that error
  // appears when data is first evaluated, not in this constructor.
  data = assembler.attr("transform")(embeddings).attr("select")(column_of(item_col), column_of(nb::str("embedding")));
}

// Drops the references that traverse reports, so Python's collector can break cycles through them.
// The members are empty afterwards, so the other methods can't be used any more.
void SparkEmbeddingsDataset::clear() { item_id = dataset_name = data = nb::object(); }

std::string SparkEmbeddingsDataset::checksum() const { return core::datasets::signed_decimal(hash_df(data)); }

nb::object SparkEmbeddingsDataset::items() const { return data.attr("select")(column_of(item_id)); }

nb::object SparkEmbeddingsDataset::embedding_values_for(nb::handle item) const {
  // first brings back at most one row and gives None when nothing matches. With duplicate ids the
  // vector is that of whichever row Spark returns first, as no order is imposed.
  nb::object row = rows_equal(data, item_id, item).attr("select")(column_of(nb::str("embedding"))).attr("first")();
  if (row.is_none()) {
    throw common::InvalidArgument("No item with id \"" + text(item) + "\" in the dataset.");
  }
  return row[nb::int_(0)];
}

// ---------------------------------------------------------------- time series

void SparkTimeSeriesDataset::clear() { data = name = predictions = time_col = value_col = id_col = nb::object(); }

std::string SparkTimeSeriesDataset::overall_checksum() const { return core::datasets::signed_hex(hash_df(data)); }

}  // namespace pellar::spark::datasets::py
