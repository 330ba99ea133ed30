#include "spark/datasets/py/utils.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/py/column_views.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"
#include "spark/plans/spark_columns.hpp"

namespace pellar::spark::datasets::py {

using namespace nb::literals;
using core::datasets::ConditionTree;

namespace {

nb::object builtin(const char* name) { return common::py::cached_module("builtins").attr(name); }

// Edge i = low + i * step, in the kind of the bounds (decimals stay decimals).
nb::list edges_of(nb::handle low, nb::handle step, std::int64_t bins) {
  nb::list edges;
  nb::module_ op = common::py::cached_module("operator");
  for (std::int64_t i = 0; i <= bins; ++i) edges.append(op.attr("add")(low, op.attr("mul")(nb::int_(i), step)));
  return edges;
}

// Counts of the buckets 1..last of `width_bucket(column, low, high, bins)`, in bucket order.
std::vector<std::int64_t> bucket_counts(nb::handle df, nb::handle value_col, nb::handle low, nb::handle high,
                                        std::int64_t bins, std::int64_t last) {
  nb::module_ f = functions();
  nb::object bucket = f.attr("width_bucket")(column_of(value_col), lit(low), lit(high), lit(nb::int_(bins)));
  nb::object counted = df.attr("select")(bucket.attr("alias")("bucket"))
                           .attr("filter")(f.attr("col")("bucket").attr("between")(1, last))
                           .attr("groupBy")("bucket")
                           .attr("count")();
  std::vector<std::int64_t> counts(static_cast<std::size_t>(last), 0);
  for (nb::handle row : counted.attr("collect")()) {
    const std::int64_t index = nb::cast<std::int64_t>(row[nb::int_(0)]);
    counts[static_cast<std::size_t>(index - 1)] = nb::cast<std::int64_t>(row[nb::int_(1)]);
  }
  return counts;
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

nb::object lit(nb::handle value) { return functions().attr("lit")(value); }

nb::object column_of(nb::handle name) {
  std::string quoted = "`";
  for (char c : core::datasets::py::object_text(name)) {
    quoted.push_back(c);
    if (c == '`') quoted.push_back('`');
  }
  quoted.push_back('`');
  return functions().attr("col")(quoted);
}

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

RowHashes row_hashes(nb::handle frame) {
  nb::module_ f = functions();
  nb::list columns;
  for (nb::handle name : frame.attr("columns")) columns.append(column_of(name));
  // Spark refuses xxhash64 of no columns; such a frame is only counted.
  if (nb::len(columns) == 0) return {0, nb::cast<std::int64_t>(frame.attr("count")())};
  nb::object hash = f.attr("xxhash64")(*columns).attr("cast")("decimal(38,0)");
  nb::object row = frame.attr("agg")(f.attr("count")(lit(nb::int_(1))), f.attr("sum")(hash)).attr("first")();
  const std::int64_t rows = nb::cast<std::int64_t>(row[nb::int_(0)]);
  nb::object value = row[nb::int_(1)];
  if (rows <= 0 || value.is_none()) return {0, rows};
  nb::object whole = builtin("int")(value);
  const unsigned long long low = PyLong_AsUnsignedLongLongMask(whole.ptr());
  if (PyErr_Occurred()) throw nb::python_error();
  return {static_cast<std::int64_t>(static_cast<std::uint64_t>(low)), rows};
}

std::int64_t hash_df(nb::handle frame) { return row_hashes(frame).sum; }

nb::object filtered(nb::handle frame, nb::handle condition) {
  if (condition.is_none()) return nb::borrow(frame);
  const std::string text = nb::cast<std::string>(nb::str(condition));
  if (text.empty()) return nb::borrow(frame);
  std::shared_ptr<const ConditionTree> tree;
  try {
    tree = core::datasets::parse_condition_cached(text);
  } catch (const common::InvalidArgument&) {
    return frame.attr("filter")(nb::str(text.c_str(), text.size()));
  }
  return frame.attr("filter")(plans::py::realize(plans::condition_expr(*tree, column_types(frame))));
}

nb::object condition_column(nb::handle frame, const std::string& condition) {
  return plans::py::realize(plans::condition_expr_of_text(condition, column_types(frame)));
}

nb::tuple compute_numeric_histogram(nb::handle df, nb::handle value_col, std::int64_t bins) {
  nb::module_ f = functions();
  nb::object column = column_of(value_col);
  nb::object extremes = df.attr("agg")(f.attr("min")(column), f.attr("max")(column)).attr("first")();
  return histogram_between(df, value_col, extremes[nb::int_(0)], extremes[nb::int_(1)], bins);
}

nb::tuple histogram_between(nb::handle df, nb::handle value_col, nb::handle low, nb::handle high, std::int64_t bins) {
  if (bins < 1) throw common::InvalidArgument("A histogram needs at least one bucket.");
  if (low.is_none() || high.is_none()) return nb::make_tuple(nb::list(), nb::list());
  nb::module_ op = common::py::cached_module("operator");
  nb::object step = op.attr("truediv")(op.attr("sub")(high, low), nb::int_(bins));
  nb::list edges = edges_of(low, step, bins);
  if (low.equal(high)) {
    // One bucket holds every value of a constant column.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(bins), 0);
    counts[0] = nb::cast<std::int64_t>(df.attr("filter")(column_of(value_col).attr("isNotNull")()).attr("count")());
    return nb::make_tuple(edges, to_list(counts));
  }
  std::vector<std::int64_t> counts = bucket_counts(df, value_col, low, high, bins, bins + 1);
  counts[static_cast<std::size_t>(bins - 1)] += counts.back();
  counts.pop_back();
  return nb::make_tuple(edges, to_list(counts));
}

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

nb::tuple guess_cont_cat_col(nb::handle data) {
  nb::module_ f = functions();
  std::vector<std::string> categorical, continuous;
  std::vector<std::string> counted;
  nb::list aggregates;
  aggregates.append(f.attr("count")(lit(nb::int_(1))));
  for (nb::handle field : nb::object(data.attr("schema").attr("fields"))) {
    const std::string name = nb::cast<std::string>(field.attr("name"));
    const std::string type = nb::cast<std::string>(field.attr("dataType").attr("typeName")());
    if (!is_numeric_type(type)) {
      categorical.push_back(name);
    } else if (is_floating_type(type)) {
      continuous.push_back(name);
    } else {
      nb::object column = column_of(field.attr("name"));
      nb::object nulls = f.attr("max")(column.attr("isNull")().attr("cast")("int"));
      aggregates.append(f.attr("count_distinct")(column).attr("__add__")(f.attr("coalesce")(nulls, lit(nb::int_(0)))));
      counted.push_back(name);
    }
  }
  nb::object row = data.attr("agg")(*aggregates).attr("first")();
  const std::int64_t rows = nb::cast<std::int64_t>(row[nb::int_(0)]);
  for (std::size_t i = 0; i < counted.size(); ++i) {
    const std::int64_t distinct = nb::cast<std::int64_t>(row[nb::int_(static_cast<std::int64_t>(i + 1))]);
    const bool few = rows > 0 && static_cast<double>(distinct) / static_cast<double>(rows) < 0.001;
    (few ? categorical : continuous).push_back(counted[i]);
  }
  auto sorted_list = [](std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    nb::list out;
    for (const std::string& name : names) out.append(nb::str(name.c_str(), name.size()));
    return out;
  };
  std::vector<std::string> rest;
  for (const std::string& name : continuous) {
    if (std::find(categorical.begin(), categorical.end(), name) == categorical.end()) rest.push_back(name);
  }
  return nb::make_tuple(sorted_list(categorical), sorted_list(rest));
}

}  // namespace pellar::spark::datasets::py
