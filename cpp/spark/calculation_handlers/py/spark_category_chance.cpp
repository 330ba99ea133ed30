/*
 * Counts the categories of paired features of two Spark datasets in Spark, for the category scan
 * that calls it through an installed hook. One query tallies the eligible features together, the
 * chance test in core turns each feature's tallies into cuts, and a second query fetches the
 * category values when some cut takes any. Columns, counted, cuts and found share one index, and
 * positions maps it back to the caller's names. A feature Spark does not answer for keeps an empty
 * optional.
 */
#include "spark/calculation_handlers/py/spark_category_chance.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "common/py/text_codec.hpp"
#include "core/snapshots/category_chance.hpp"
#include "core/snapshots/py/category_backend.hpp"
#include "spark/calculation_handlers/category_chance_plans.hpp"
#include "spark/calculation_handlers/py/drift_batch.hpp"
#include "spark/calculation_handlers/py/spark_aggregates.hpp"
#include "spark/datasets/py/base_spark_dataset.hpp"
#include "spark/datasets/py/bias_spark_dataset.hpp"
#include "spark/datasets/py/utils.hpp"
#include "spark/plans/py/spark_plan_objects.hpp"

namespace pellar::spark::calculation_handlers::py {

namespace {

using core::snapshots::py::BackendCategories;
using datasets::py::column_type;
using datasets::py::spark_state;

// The members the scan's categories come from: a class that replaces one answers for itself.
constexpr const char* kReadMembers[] = {"get_feature_categories", "get_segment_data"};

// Whether feature `name` of `dataset` is read from its rows of all splits (a bias dataset's
// protected attribute comes from elsewhere).
bool reads_all_rows(nb::handle dataset, nb::handle name) {
  // A name that is not a Python string gets false, so its entry in the result stays empty.
  if (!nb::isinstance<nb::str>(name)) return false;
  if (nb::isinstance<datasets::py::BiasSparkDataset>(dataset) &&
      nb::cast<const datasets::py::BiasSparkDataset&>(dataset).protected_name.equal(name)) {
    return false;
  }
  return true;
}

std::vector<std::optional<BackendCategories>> count_in_spark(nb::handle base, nb::handle comparison,
                                                             const std::vector<nb::object>& names, double level) {
  std::vector<std::optional<BackendCategories>> out(names.size());
  // One replaced member on either side leaves the entries of all names empty, before any job runs.
  if (!keeps_library_members(base, kReadMembers) || !keeps_library_members(comparison, kReadMembers)) return out;
  // The base frame is input 0 and the comparison frame input 1; the column types below and both
  // plans rely on this order.
  nb::handle frames[] = {spark_state(base).all_data, spark_state(comparison).all_data};
  std::vector<SlottedColumn> columns;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!reads_all_rows(base, names[i]) || !reads_all_rows(comparison, names[i])) continue;
    plans::PairedColumn column{common::py::text_of(names[i]), column_type(frames[0], names[i]),
                               column_type(frames[1], names[i])};
    // The slot is chosen from both sides' types, and before the column is moved into the list.
    const std::optional<CategorySlot> slot = category_slot(column.base_type, column.comparison_type);
    if (!slot) continue;
    columns.push_back({std::move(column), *slot});
    // With three names of which the second has no slot, positions is {0, 2}, so the result of
    // columns[1] goes to out[2].
    positions.push_back(i);
  }
  if (columns.empty()) return out;
  // Grouped categories are shuffles: one job each without adaptive execution.
  const AggregateJobSettings one_job(frames[0].attr("sparkSession"));
  const std::vector<plans::Row> tallies =
      plans::py::rows_cells(plans::py::realize(category_tally_plan(columns), frames).attr("collect")());
  const std::vector<CountedCategories> counted = counted_categories(tallies, columns.size());
  std::vector<core::snapshots::TalliedFindings> cuts;
  bool any = false;
  for (const CountedCategories& feature : counted) {
    // A cut is stored even when it takes nothing, which keeps cuts aligned with columns.
    cuts.push_back(core::snapshots::tallied_beyond_chance(feature.missing, feature.unknown, feature.base,
                                                          feature.comparison, level));
    any = any || takes_any(cuts.back());
  }
  // Sized up front so that the last loop reads empty lists when the second query is skipped.
  std::vector<FoundCategories> found(columns.size());
  if (any) {
    // The settings held by one_job are still in force here, so both queries run under them.
    const std::vector<plans::Row> rows =
        plans::py::rows_cells(plans::py::realize(found_categories_plan(columns, cuts), frames).attr("collect")());
    found = found_categories(rows, columns, cuts);
  }
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // A counted feature without findings still gets its two counts and empty lists, which sets it
    // apart from an uncounted one.
    BackendCategories categories;
    categories.base_count = counted[c].base_count;
    categories.comparison_count = counted[c].comparison_count;
    for (const plans::Cell& value : found[c].missing) categories.missing.add(plans::py::scalar_object(value));
    for (const plans::Cell& value : found[c].unknown) categories.unknown.add(plans::py::scalar_object(value));
    out[positions[c]] = std::move(categories);
  }
  return out;
}

}  // namespace

void install_spark_category_counter() { core::snapshots::py::set_category_counter(&count_in_spark); }

}  // namespace pellar::spark::calculation_handlers::py
