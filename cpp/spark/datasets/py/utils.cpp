/*
 * Holds the Spark work the datasets share: column and literal expressions, row hashes, filters,
 * histograms and guesses about columns. column_of and lit lean on call_function, which keeps
 * looked-up JVM functions between calls, and hash_df is the sum that row_hashes_of finds for a
 * single frame. Histograms and guesses describe their queries as plans, realize them as PySpark
 * objects and bring back a few cells, from which the result is worked out here. Questions that fit
 * one aggregate share a job, and follow-up queries run only when an answer leaves something open.
 */
#include "spark/datasets/py/utils.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "common/spark_name.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/id_columns.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/column_guess.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;
using core::datasets::ConditionTree;

namespace {

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

// Edge i = low + i * step, in the kind of the bounds (decimals stay decimals).
nb::list edges_of(nb::handle low, nb::handle step, std::int64_t bins) {
  // Makes bins + 1 edges: low 0, step 2.5 and 4 bins give 0, 2.5, 5, 7.5 and 10. Multiplying for
  // each edge keeps float rounding from piling up as repeated addition would.
  nb::list edges;
  nb::module_ op = common::py::cached_module("operator");
  for (std::int64_t i = 0; i <= bins; ++i) edges.append(op.attr("add")(low, op.attr("mul")(nb::int_(i), step)));
  return edges;
}

// Counts of the buckets 1..last of `width_bucket(column, low, high, bins)`, in bucket order:
// the bounds reach Spark as literals of the values given (decimals stay decimals).
std::vector<std::int64_t> bucket_counts(nb::handle df, nb::handle value_col, nb::handle low, nb::handle high,
                                        std::int64_t bins, std::int64_t last, std::int64_t first = 1) {
  nb::handle inputs[] = {df, low, high};
  const plans::Expr low_lit = plans::call("lit", {plans::input_frame(1)});
  const plans::Expr high_lit = plans::call("lit", {plans::input_frame(2)});
  const plans::Expr plan =
      width_bucket_plan(core::datasets::py::object_text(value_col), low_lit, high_lit, bins, last, first);
  return width_bucket_counts(plans::py::rows_cells(plans::py::realize(plan, inputs).attr("collect")()), last, first);
}

nb::list to_list(const std::vector<std::int64_t>& values) {
  nb::list out;
  for (std::int64_t v : values) out.append(v);
  return out;
}

}  // namespace

plans::ColumnTypes column_types(nb::handle frame) {
  plans::ColumnTypes types;
  for (nb::handle field : nb::object(frame.attr("schema").attr("fields"))) {
    types.emplace(nb::cast<std::string>(field.attr("name")),
                  nb::cast<std::string>(field.attr("dataType").attr("typeName")()));
  }
  return types;
}

nb::module_ functions() { return common::py::cached_module("pyspark.sql.functions"); }

// The exact type checks matter: NumPy's float64 subclasses float and its str_ subclasses str, so a
// looser check would send them to call_function as if they were plain values.
nb::object lit(nb::handle value) {
  // A plain value is PySpark's `lit` of itself; any other (a list, NumPy's) takes PySpark's road.
  PyObject* raw = value.ptr();
  if (value.is_none() || PyBool_Check(raw) || PyLong_CheckExact(raw) || PyFloat_CheckExact(raw) ||
      PyUnicode_CheckExact(raw)) {
    return call_function("lit", value);
  }
  return functions().attr("lit")(value);
}

nb::object call_function(const char* name, nb::handle argument) {
  // Without an active context there is no gateway to call through, so PySpark's own function
  // builds the column.
  nb::object context = common::py::cached_module("pyspark").attr("SparkContext").attr("_active_spark_context");
  if (context.is_none()) return functions().attr(name)(argument);
  nb::object client = context.attr("_gateway").attr("_gateway_client");
  // The functions looked up so far, with the gateway they were looked up on.
  constexpr const char* kKey = "spark.datasets.jvm_functions";
  nb::object held = common::py::find_held_object(kKey);
  // The held functions are bound to one gateway client. When a context runs on another client the
  // identity test fails and the whole table is replaced, as old entries would still call through
  // the former connection.
  if (!held.is_valid() || !held[0].is(client)) {
    held = nb::make_tuple(client, nb::dict());
    common::py::hold_object(kKey, held);
  }
  nb::dict looked_up = nb::borrow<nb::dict>(held[1]);
  nb::str key(name);
  if (!looked_up.contains(key)) {
    looked_up[key] = common::py::cached_module("py4j.java_gateway")
                         .attr("JavaClass")("org.apache.spark.sql.functions", client)
                         .attr(key);
  }
  return common::py::cached_module("pyspark.sql.classic.column").attr("Column")(looked_up[key](argument));
}

// Quoting makes Spark take the whole text as one column name; unquoted, a.b would mean field b of
// column a.
nb::object column_of(nb::handle name) {
  const std::string quoted = common::spark_quoted_name(core::datasets::py::object_text(name));
  return call_function("col", nb::str(quoted.data(), quoted.size()));
}

// Gives an empty string when the name isn't a Python string or isn't in the schema. The match is
// case-sensitive, and the first of several equal names wins.
std::string column_type(nb::handle frame, nb::handle name) {
  if (!nb::isinstance<nb::str>(name)) return {};
  const std::string wanted = nb::cast<std::string>(name);
  for (nb::handle field : nb::object(frame.attr("schema").attr("fields"))) {
    if (nb::cast<std::string>(field.attr("name")) == wanted) {
      return nb::cast<std::string>(field.attr("dataType").attr("typeName")());
    }
  }
  return {};
}

nb::object missing_cell(nb::handle frame, nb::handle name) {
  return plans::py::realize(plans::missing_cell(core::datasets::py::object_text(name), column_type(frame, name)));
}

nb::object present_cell(nb::handle frame, nb::handle name) {
  return plans::py::realize(plans::present_cell(core::datasets::py::object_text(name), column_type(frame, name)));
}

// Reduces the exact sum to a signed 64-bit number by wrapping: 2^64 - 2 becomes -2, and 2^63
// becomes -2^63. Over no rows Spark's sum is null, so the hash is then 0.
RowHashes row_hashes_from(nb::handle rows_cell, nb::handle sum_cell) {
  const std::int64_t rows = nb::cast<std::int64_t>(rows_cell);
  if (rows <= 0 || sum_cell.is_none()) return {0, rows};
  nb::object whole = builtin("int")(sum_cell);
  const unsigned long long low = PyLong_AsUnsignedLongLongMask(whole.ptr());
  // On failure the mask call returns all ones, which is also the valid result for -1, so only
  // Python's error flag tells the two apart.
  if (PyErr_Occurred()) throw nb::python_error();
  return {static_cast<std::int64_t>(static_cast<std::uint64_t>(low)), rows};
}

namespace {

// The (row count, hash sum) cells of an aggregate's row, after its branch's position.
RowHashes hashes_from(nb::handle row) { return row_hashes_from(row[nb::int_(1)], row[nb::int_(2)]); }

}  // namespace

// Results line up with frames by index, without relying on the order in which the union returns
// its rows. The position in each row counts hashed frames only: if the second of three frames has
// no columns, hashed is {0, 2} and the row marked 1 fills out[2].
std::vector<RowHashes> row_hashes_of(const std::vector<nb::object>& frames) {
  nb::module_ f = functions();
  std::vector<RowHashes> out(frames.size());
  // Each hashed frame's row is one branch of a union of one-row aggregates, collected at
  // once: one job for all of them, each row carrying its branch's position.
  std::vector<std::size_t> hashed;
  nb::object together;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    nb::list columns;
    const nb::object names = frames[i].attr("columns");
    for (nb::handle name : names) columns.append(column_of(name));
    // Spark refuses xxhash64 of no columns; such a frame is only counted.
    if (nb::len(columns) == 0) {
      out[i] = {0, nb::cast<std::int64_t>(frames[i].attr("count")())};
      continue;
    }
    // Adding many 64-bit hashes would overflow a 64-bit sum, and decimal(38,0) leaves room for the
    // exact total. A sum ignores row order, so the same rows partitioned differently hash alike.
    nb::object hash = f.attr("xxhash64")(*columns).attr("cast")("decimal(38,0)");
    nb::object row =
        frames[i].attr("agg")(lit(nb::int_(hashed.size())), f.attr("count")(lit(nb::int_(1))), f.attr("sum")(hash));
    together = together.is_valid() ? together.attr("union")(row) : row;
    hashed.push_back(i);
  }
  // When no frame has columns, together was never set, so this return must come before its first
  // use.
  if (hashed.empty()) return out;
  const calculation_handlers::py::AggregateJobSettings one_job(together.attr("sparkSession"));
  nb::list rows = common::py::as_list(together.attr("collect")());
  if (nb::len(rows) != hashed.size())
    throw common::SparkDatasetError("The row hashes of a frame came back incomplete.");
  for (nb::handle row : rows) {
    const auto k = nb::cast<std::size_t>(row[nb::int_(0)]);
    if (k >= hashed.size()) throw common::SparkDatasetError("The row hashes of a frame came back incomplete.");
    out[hashed[k]] = hashes_from(row);
  }
  return out;
}

RowHashes row_hashes(nb::handle frame) { return row_hashes_of({nb::borrow(frame)}).front(); }

std::int64_t hash_df(nb::handle frame) { return row_hashes(frame).sum; }

nb::object filtered(nb::handle frame, nb::handle condition) {
  if (condition.is_none()) return nb::borrow(frame);
  const std::string text = nb::cast<std::string>(nb::str(condition));
  if (text.empty()) return nb::borrow(frame);
  std::shared_ptr<const ConditionTree> tree;
  try {
    // Only text this parser rejects goes to Spark as an SQL string. Errors from building the
    // expression further down lie outside the try and reach the caller.
    tree = core::datasets::parse_condition_cached(text);
  } catch (const common::InvalidArgument&) {
    return frame.attr("filter")(nb::str(text.c_str(), text.size()));
  }
  return frame.attr("filter")(plans::py::realize(plans::condition_expr(*tree, column_types(frame))));
}

nb::tuple compute_numeric_histogram(nb::handle df, nb::handle value_col, std::int64_t bins) {
  nb::module_ f = functions();
  nb::object column = column_of(value_col);
  // min and max skip nulls and are null when no value is left, so an empty or all-null column ends
  // as two empty lists in histogram_between.
  nb::object extremes = df.attr("agg")(f.attr("min")(column), f.attr("max")(column)).attr("first")();
  return histogram_between(df, value_col, extremes[nb::int_(0)], extremes[nb::int_(1)], bins);
}

nb::tuple histogram_between(nb::handle df, nb::handle value_col, nb::handle low, nb::handle high, std::int64_t bins) {
  if (bins < 1) throw common::InvalidArgument("A histogram needs at least one bucket.");
  if (low.is_none() || high.is_none()) return nb::make_tuple(nb::list(), nb::list());
  nb::module_ op = common::py::cached_module("operator");
  nb::object step = op.attr("truediv")(op.attr("sub")(high, low), nb::int_(bins));
  nb::list edges = edges_of(low, step, bins);
  // width_bucket gives no bucket for a range of zero width, so this case is counted directly: a
  // constant 5 in 3 bins yields edges 5, 5, 5, 5 and counts n, 0, 0, where n is the number of
  // non-null rows.
  if (low.equal(high)) {
    // One bucket holds every value of a constant column.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(bins), 0);
    counts[0] = nb::cast<std::int64_t>(df.attr("filter")(column_of(value_col).attr("isNotNull")()).attr("count")());
    return nb::make_tuple(edges, to_list(counts));
  }
  // The outer buckets take what lies beyond the bounds (the bounds of the finite values: the
  // infinities).
  std::vector<std::int64_t> counts = bucket_counts(df, value_col, low, high, bins, bins + 1, 0);
  counts[1] += counts.front();
  counts.erase(counts.begin());
  counts[static_cast<std::size_t>(bins - 1)] += counts.back();
  counts.pop_back();
  return nb::make_tuple(edges, to_list(counts));
}

// max_val comes before min_val here, the reverse of histogram_between. Only buckets 1 to bins are
// requested, so nothing from the outer buckets is folded in, and equal bounds give zero counts
// throughout.
nb::tuple compute_numeric_histogram2(nb::handle df, nb::handle value_col, nb::handle max_val, nb::handle min_val,
                                     std::int64_t bins) {
  if (bins < 1) throw common::InvalidArgument("A histogram needs at least one bucket.");
  nb::module_ op = common::py::cached_module("operator");
  nb::object step = op.attr("truediv")(op.attr("sub")(max_val, min_val), nb::int_(bins));
  nb::list edges = edges_of(min_val, step, bins);
  if (min_val.equal(max_val)) {
    return nb::make_tuple(edges, to_list(std::vector<std::int64_t>(static_cast<std::size_t>(bins), 0)));
  }
  return nb::make_tuple(edges, to_list(bucket_counts(df, value_col, min_val, max_val, bins, bins)));
}

namespace {

std::vector<SchemaField> schema_fields(nb::handle data) {
  std::vector<SchemaField> fields;
  for (nb::handle field : nb::object(data.attr("schema").attr("fields"))) {
    fields.push_back(
        {nb::cast<std::string>(field.attr("name")), nb::cast<std::string>(field.attr("dataType").attr("typeName")())});
  }
  return fields;
}

}  // namespace

// Runs at most three queries, each only if needed: one aggregate row for column kinds and id
// candidates, distinct counts of text columns, then a count of distinct records. Names in
// undecided that the frame lacks never become candidates.
FrameGuess guess_frame(nb::handle data, bool guess_kinds, const std::vector<std::string>& undecided,
                       const std::vector<std::string>& record_columns) {
  const std::vector<SchemaField> fields = schema_fields(data);
  std::vector<SchemaField> candidates;
  for (const SchemaField& field : fields) {
    if (std::find(undecided.begin(), undecided.end(), field.name) != undecided.end()) candidates.push_back(field);
  }
  IdGuessPlan ids = id_guess_plan(candidates);
  FrameGuess out;
  if (!guess_kinds && ids.aggregates.empty()) return out;
  // Both guesses share one plan and so one row. Without guess_kinds no fields are passed, which
  // leaves the id aggregates as the only thing asked for.
  const ColumnGuessPlan guess = column_guess_plan(guess_kinds ? fields : std::vector<SchemaField>(), ids.aggregates);
  nb::handle frames[] = {data};
  const calculation_handlers::py::AggregateJobSettings one_job(data.attr("sparkSession"));
  const plans::Row row = plans::py::row_cells(plans::py::realize(guess.plan, frames).attr("first")());
  if (guess_kinds) std::tie(out.categorical, out.continuous) = column_guess_from(guess, row);
  IdGuess found = id_guess_from(ids, row, guess.cells);
  if (!found.texts_to_count.empty()) {
    const plans::Row distinct =
        plans::py::row_cells(plans::py::realize(distinct_values_plan(found.texts_to_count), frames).attr("first")());
    for (std::size_t i = 0; i < found.texts_to_count.size(); ++i) {
      const std::int64_t values = plans::cell_at(distinct, i).as_int();
      // As many distinct values as rows means that nothing repeats: 1000 of 1000 identifies the
      // rows. With fewer, the column stays in play only if repeats_as_copies accepts the two
      // counts.
      if (values == found.rows) {
        found.identifying.push_back(found.texts_to_count[i]);
      } else if (repeats_as_copies(found.rows, values)) {
        found.repeating.emplace_back(found.texts_to_count[i], values);
      }
    }
  }
  // With no record_columns there is nothing to compare whole records by, so repeating columns are
  // then left out of the identifying ones.
  if (!found.repeating.empty() && !record_columns.empty()) {
    // An export that wrote some records twice: their copies repeat the id, and nothing else does.
    const std::int64_t distinct_rows =
        plans::cell_at(
            plans::py::row_cells(plans::py::realize(distinct_rows_plan(record_columns), frames).attr("first")()), 0)
            .as_int();
    for (const auto& [name, values] : found.repeating) {
      if (core::datasets::identifies_copied_records(found.rows, found.rows, values, distinct_rows)) {
        found.identifying.push_back(name);
      }
    }
  }
  // The answer follows the order of undecided, not the order in which the queries settled the
  // columns.
  for (const std::string& name : undecided) {
    if (std::find(found.identifying.begin(), found.identifying.end(), name) != found.identifying.end()) {
      out.identifying.push_back(name);
    }
  }
  return out;
}

// The tuple holds the categorical names first and the continuous ones second. undecided is passed
// empty, so no column is tested as an id.
nb::tuple guess_cont_cat_col(nb::handle data) {
  const FrameGuess guess = guess_frame(data, true, {});
  auto listed = [](const std::vector<std::string>& names) {
    nb::list out;
    for (const std::string& name : names) out.append(nb::str(name.c_str(), name.size()));
    return out;
  };
  return nb::make_tuple(listed(guess.categorical), listed(guess.continuous));
}

}  // namespace pellar::spark::datasets::py
