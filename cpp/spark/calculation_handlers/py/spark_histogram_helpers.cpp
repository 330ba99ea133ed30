/*
 * Holds three independent helpers: equal-width bucket counts of a frame's column, the rescaling of
 * a Python sequence in place, and a cumulative distribution as a lazy plan.
 */
#include "spark/calculation_handlers/py/spark_histogram_helpers.hpp"

#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/calculation_handlers/histogram.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/utils.hpp"

namespace pellar::spark::calculation_handlers::py {

using datasets::py::column_of;
using datasets::py::functions;

namespace {

// None arrives here as NaN, so one finiteness test refuses None, NaN and both infinities.
double bound_of(nb::handle value, const char* name) {
  const double number = value_or_nan(value);
  if (!std::isfinite(number)) {
    throw common::InvalidArgument(std::string("The histogram's ") + name + " must be a finite number, not " +
                                  nb::cast<std::string>(nb::repr(value)) + ".");
  }
  return number;
}

}  // namespace

nb::tuple compute_numeric_histogram(nb::handle df, nb::handle value_col, nb::handle max_val, nb::handle min_val,
                                    std::int64_t bins) {
  if (bins < 1) throw common::InvalidArgument("A histogram needs at least one bucket.");
  const double high = bound_of(max_val, "max_val");
  const double low = bound_of(min_val, "min_val");
  // Bounds 0 and 10 with 4 bins give a step of 2.5 and the edges 0, 2.5, 5, 7.5 and 10.
  const double step = (high - low) / static_cast<double>(bins);
  std::vector<double> edges(static_cast<std::size_t>(bins) + 1);
  for (std::size_t i = 0; i < edges.size(); ++i) edges[i] = low + static_cast<double>(i) * step;
  // The last edge is the bound itself (the sum of the steps may fall short of it or pass it).
  edges.back() = high;
  nb::list counts;
  if (!(low > high)) {
    nb::handle frames[] = {df};
    // Held by name: a range over a member of the returned vector would outlive it.
    std::vector<BucketCounts> counted = counts_on_edges(frames, value_col, edges);
    // This works on the counts through pointers, so it has to come before they are read into the
    // list.
    BucketCounts* const placed[] = {&counted.front()};
    place_outer_infinities(placed);
    for (std::int64_t count : counted.front().counts) counts.append(count);
  } else {
    // No job runs here; bounds from 5 down to 1 with 2 bins answer the edges 5, 3, 1 and the
    // counts 0, 0.
    for (std::int64_t i = 0; i < bins; ++i) counts.append(0);  // no value lies between reversed bounds
  }
  nb::list listed;
  for (double edge : edges) listed.append(edge);
  return nb::make_tuple(listed, counts);
}

nb::list scale_range(nb::handle input, double min, double max) {
  std::vector<double> values;
  for (nb::handle value : input) values.push_back(value_or_nan(value));
  core::calculation_handlers::scale_range(values, min, max);
  nb::list out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The input must allow assignment by index: a tuple raises a TypeError here.
    input[nb::int_(static_cast<std::int64_t>(i))] = nb::float_(values[i]);
    out.append(values[i]);
  }
  return out;
}

nb::object get_cdf(nb::handle df, nb::handle col_name) {
  nb::object variable = first_column_name(df);
  nb::object window =
      common::py::cached_module("pyspark.sql.window").attr("Window").attr("orderBy")(column_of(variable));
  return df.attr("select")(column_of(variable))
      .attr("na")
      .attr("drop")()
      .attr("withColumn")(col_name, functions().attr("cume_dist")().attr("over")(window))
      .attr("distinct")();
}

}  // namespace pellar::spark::calculation_handlers::py
