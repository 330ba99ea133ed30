#include "engine/implementations/pellar_tests/native/py/data_patterns_logic.hpp"

#include <algorithm>
#include <string>

#include "common/py/import_cache.hpp"
#include "engine/implementations/pellar_tests/native/py/data_state_table.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/py/column_store.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issues.hpp"
#include "core/snapshots/py/abstract_scan.hpp"
#include "core/snapshots/py/scan_support.hpp"

namespace pellar::engine::implementations::pellar_tests::native::py {
namespace {

using namespace nb::literals;
namespace datasets = core::datasets;

constexpr const char* kIssueName = "Data Pattern Violation";

}  // namespace

nb::object PandasLogicTest::call(nb::handle dataset, const std::string& rule_logic) const {
  nb::object logger = common::py::cached_module("logging").attr("getLogger")(kDataPatternsLogicModule);
  nb::object table = data_state_table(dataset, "pandas_logic_test");
  const std::size_t rows = nb::len(table);

  // The rule is parsed by the system's own language; the violating rows are those where
  // the negated rule holds. A comparison with a missing cell is false here: a row whose
  // condition is not known to hold does not meet it (it never violates an implication), and a
  // row that meets the conditions but whose conclusion is not known to hold misses it.
  const auto tree = datasets::parse_condition_cached(rule_logic, {.allow_or = true, .allow_membership = true});
  datasets::Mask violating;
  {
    datasets::py::ColumnStore store;
    violating = datasets::py::evaluate_mask(store, table, *tree, datasets::py::MissingComparisons::kFalse);
  }
  datasets::negate(violating);
  const std::int64_t found = datasets::count_set(violating);

  nb::object segment = ::pellar::core::issues::py::segment_builder_type()()
                           .attr("reset")()
                           .attr("add_name")("global")
                           .attr("add_business_rule")(rule_logic)
                           .attr("add_global_tag")(true)
                           .attr("add_number_of_samples")(rows)
                           .attr("build")();
  logger.attr("info")(nb::str(("Found " + std::to_string(found) + " rows which violate data pattern.").c_str()));

  // Only the rows kept as issues are printed; the summary counts every violation.
  std::vector<std::int64_t> positions = datasets::set_positions(violating);
  if (positions.size() > static_cast<std::size_t>(core::issues::py::kDefaultIssueLimit)) {
    positions.resize(static_cast<std::size_t>(core::issues::py::kDefaultIssueLimit));
  }
  nb::object issue_type = ::pellar::core::issues::py::issue_type();
  nb::object index = table.attr("index");
  nb::object locate = table.attr("iloc");
  nb::list issues;
  for (std::int64_t position : positions) {
    nb::object label = index[nb::int_(position)];
    nb::object row = locate[nb::int_(position)];
    nb::str record(nb::make_tuple(label, row));
    issues.append(issue_type("name"_a = kIssueName, "feature"_a = "all", "segment"_a = "global",
                             "threshold"_a = nb::make_tuple(1.0, 1.0), "record"_a = record));
  }
  nb::object aggregate = ::pellar::core::issues::py::issue_aggregate_type()(
      "name"_a = kIssueName, "features"_a = nb::set(), "segments"_a = nb::set(), "total_issues_tested"_a = rows,
      "issues_found"_a = found, "threshold"_a = nb::make_tuple(1.0, 1.0));

  nb::list segments;
  segments.append(segment);
  nb::list aggregates;
  aggregates.append(aggregate);
  nb::object result = core::snapshots::py::new_scan_result(segments, issues, aggregates, nb::dict());
  return core::snapshots::py::output_to_dataframe(result);
}

}  // namespace pellar::engine::implementations::pellar_tests::native::py
