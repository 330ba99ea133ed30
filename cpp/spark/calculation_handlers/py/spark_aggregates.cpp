#include "spark/calculation_handlers/py/spark_aggregates.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/py/import_cache.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;
using datasets::py::lit;

nb::object classic_frame_class() {
  return common::py::import_module("pyspark.sql.classic.dataframe").attr("DataFrame");
}

nb::object frame_class() { return common::py::import_module("pyspark.sql.dataframe").attr("DataFrame"); }

nb::object first_column_name(nb::handle frame) { return frame.attr("schema").attr("fields")[nb::int_(0)].attr("name"); }

double value_or_nan(nb::handle value) {
  if (value.is_none()) return std::numeric_limits<double>::quiet_NaN();
  return nb::cast<double>(common::py::cached_module("builtins").attr("float")(value));
}

nb::object double_lit(double value) { return lit(nb::float_(value)); }

std::vector<nb::object> run_together(nb::handle session, const std::vector<nb::object>& actions) {
  std::vector<nb::object> results;
  if (actions.size() <= 1) {
    for (const nb::object& action : actions) results.push_back(action());
    return results;
  }
  nb::object inherit = common::py::cached_module("pyspark.util").attr("inheritable_thread_target")(session);
  nb::object pool =
      common::py::cached_module("concurrent.futures")
          .attr("ThreadPoolExecutor")(nb::int_(static_cast<std::int64_t>(std::min<std::size_t>(actions.size(), 8))));
  try {
    std::vector<nb::object> pending;
    for (const nb::object& action : actions) pending.push_back(pool.attr("submit")(inherit(action)));
    for (const nb::object& future : pending) results.push_back(future.attr("result")());
  } catch (...) {
    pool.attr("shutdown")(true);
    throw;
  }
  pool.attr("shutdown")(true);
  return results;
}

namespace {

// The values as one text literal, each written as the shortest text that reads back as the
// same value, split at its commas and cast to `type`.
template <class T>
nb::object folded_array(std::span<const T> values, const char* type) {
  std::string text;
  char buffer[32];
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text.push_back(',');
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, values[i]);
    text.append(buffer, written.ptr);
  }
  return functions().attr("split")(lit(nb::str(text.data(), text.size())), ",").attr("cast")(type);
}

}  // namespace

nb::object double_array_lit(std::span<const double> values) {
  const bool finite = std::all_of(values.begin(), values.end(), [](double value) { return std::isfinite(value); });
  if (finite && !values.empty()) return folded_array(values, "array<double>");
  nb::list listed;
  for (double value : values) listed.append(double_lit(value));
  return functions().attr("array")(*listed);
}

nb::object long_array_lit(std::span<const std::int64_t> values) { return folded_array(values, "array<bigint>"); }

nb::object present_values(nb::handle frame, nb::handle name) {
  nb::object column = column_of(name);
  return frame.attr("select")(column).attr("filter")(datasets::py::present_cell(frame, name));
}

ColumnSummary summarize_column(nb::handle frame, nb::handle name) {
  nb::module_ f = functions();
  nb::object column = column_of(name);
  nb::object value = f.attr("when")(datasets::py::present_cell(frame, name), column.attr("cast")("double"));
  nb::object row = frame
                       .attr("agg")(f.attr("count")(lit(nb::int_(1))), f.attr("count")(value), f.attr("min")(value),
                                    f.attr("max")(value))
                       .attr("first")();
  ColumnSummary summary;
  summary.rows = nb::cast<std::int64_t>(row[nb::int_(0)]);
  summary.present = nb::cast<std::int64_t>(row[nb::int_(1)]);
  summary.low = value_or_nan(row[nb::int_(2)]);
  summary.high = value_or_nan(row[nb::int_(3)]);
  return summary;
}

namespace {

// The number of `edges` (non-decreasing) at or below `value`, known to lie in [lo, hi]: a
// balanced tree of comparisons, so that a row takes log2 of the edges and the plan holds
// one comparison per edge.
nb::object edges_at_or_below(nb::handle value, std::span<const double> edges, std::size_t lo, std::size_t hi) {
  if (lo == hi) return lit(nb::int_(static_cast<std::int64_t>(lo)));
  const std::size_t mid = lo + (hi - lo + 1) / 2;
  return functions()
      .attr("when")(value.attr("__ge__")(double_lit(edges[mid - 1])), edges_at_or_below(value, edges, mid, hi))
      .attr("otherwise")(edges_at_or_below(value, edges, lo, mid - 1));
}

// Whether the edges increase strictly and each lies within a quarter bucket of the evenly
// spaced position: then the arithmetic guess of a bucket is at most one bucket off.
bool nearly_even(std::span<const double> edges) {
  const std::size_t buckets = edges.size() - 1;
  const double width = (edges.back() - edges.front()) / static_cast<double>(buckets);
  if (!(width > 0.0) || !std::isfinite(width)) return false;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i > 0 && !(edges[i] > edges[i - 1])) return false;
    if (std::fabs(edges[i] - (edges.front() + static_cast<double>(i) * width)) > width / 4.0) return false;
  }
  return true;
}

// The bucket of a value in [e_0, e_n] on nearly even edges: floor((v - e_0) / width) kept
// within the buckets, then moved by one where a comparison with the actual edges (read from
// an array of literals) says so; a row costs two comparisons and the plan holds no per-edge node.
nb::object even_bucket(nb::handle value, std::span<const double> edges) {
  nb::module_ f = functions();
  const auto buckets = static_cast<std::int64_t>(edges.size() - 1);
  const double width = (edges.back() - edges.front()) / static_cast<double>(buckets);
  nb::object all = double_array_lit(edges);
  nb::object guess =
      f.attr("floor")(value.attr("__sub__")(double_lit(edges.front())).attr("__truediv__")(double_lit(width)));
  guess = f.attr("least")(f.attr("greatest")(guess.attr("cast")("int"), lit(nb::int_(0))), lit(nb::int_(buckets - 1)));
  nb::object one = lit(nb::int_(1));
  nb::object lower = f.attr("element_at")(all, guess.attr("__add__")(one));
  nb::object upper = f.attr("element_at")(all, guess.attr("__add__")(lit(nb::int_(2))));
  nb::object below_last = guess.attr("__add__")(one).attr("__lt__")(lit(nb::int_(buckets)));
  return f.attr("when")(value.attr("__lt__")(lower), guess.attr("__sub__")(one))
      .attr("when")(below_last.attr("__and__")(value.attr("__ge__")(upper)), guess.attr("__add__")(one))
      .attr("otherwise")(guess);
}

}  // namespace

nb::object bucket_column(nb::handle value, std::span<const double> edges) {
  nb::module_ f = functions();
  // Bucket i holds [e_i, e_i+1), the last one [e_n-1, e_n]: with the edges at or below the
  // value counted, a value in [e_0, e_n) is in bucket count - 1 and e_n in the last bucket.
  bool usable = edges.size() >= 2;
  for (double edge : edges) usable = usable && !std::isnan(edge);
  if (!usable) return lit(nb::none()).attr("cast")("int");
  const std::size_t buckets = edges.size() - 1;
  nb::object kept = value.attr("__ge__")(double_lit(edges.front()))
                        .attr("__and__")(value.attr("__le__")(double_lit(edges.back())))
                        .attr("__and__")(f.attr("isnan")(value).attr("__invert__")());
  nb::object index;
  if (nearly_even(edges)) {
    index = even_bucket(value, edges);
  } else {
    index = f.attr("least")(edges_at_or_below(value, edges, 1, edges.size()).attr("__sub__")(lit(nb::int_(1))),
                            lit(nb::int_(static_cast<std::int64_t>(buckets - 1))));
  }
  return f.attr("when")(kept, index);
}

BucketCounts counts_on_edges(nb::handle frame, nb::handle name, std::span<const double> edges) {
  BucketCounts out;
  if (edges.size() < 2) return out;
  out.counts.assign(edges.size() - 1, 0);
  // Rows in no bucket fall in the null group: its present values (those outside the edges)
  // count among the present ones, its missing ones nowhere.
  nb::module_ f = functions();
  nb::object value = column_of(name).attr("cast")("double");
  nb::object bucket = bucket_column(value, edges);
  nb::object present = f.attr("when")(
      value.attr("isNotNull")().attr("__and__")(f.attr("isnan")(value).attr("__invert__")()), lit(nb::int_(1)));
  nb::object counted = frame.attr("groupBy")(bucket.attr("alias")("b"))
                           .attr("agg")(f.attr("count")(lit(nb::int_(1))), f.attr("count")(present));
  for (nb::handle row : counted.attr("collect")()) {
    out.present += nb::cast<std::int64_t>(row[nb::int_(2)]);
    if (!row[nb::int_(0)].is_none())
      out.counts[nb::cast<std::size_t>(row[nb::int_(0)])] = nb::cast<std::int64_t>(row[nb::int_(1)]);
  }
  return out;
}

std::int64_t missing_count(nb::handle frame, nb::handle name) {
  nb::module_ f = functions();
  nb::object missing = datasets::py::missing_cell(frame, name);
  nb::object row = frame.attr("agg")(f.attr("count")(f.attr("when")(missing, lit(nb::int_(1))))).attr("first")();
  return row.is_none() ? 0 : nb::cast<std::int64_t>(row[nb::int_(0)]);
}

double indicator_rate(nb::handle frame, nb::handle rows, nb::handle hit) {
  nb::module_ f = functions();
  nb::object considered = rows.is_none() ? nb::borrow(frame) : frame.attr("filter")(rows);
  nb::object indicator = f.attr("when")(hit, lit(nb::int_(1))).attr("otherwise")(lit(nb::int_(0)));
  nb::object row = considered.attr("select")(f.attr("avg")(indicator)).attr("first")();
  if (row.is_none()) return std::numeric_limits<double>::quiet_NaN();
  return value_or_nan(row[nb::int_(0)]);
}

}  // namespace pellar::spark::calculation_handlers::py
