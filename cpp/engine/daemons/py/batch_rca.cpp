#include "engine/daemons/py/batch_rca.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/implementations/rca/py/pellar_rca_runner.hpp"

namespace pellar::engine::daemons::py {

nb::dict run_rca_on_test_results(nb::handle test_results_dict, nb::handle scan_results) {
  using entities::rca_config::py::PellarTestContext;
  nb::dict analysed;
  for (nb::handle entry : test_results_dict.attr("items")()) {
    nb::handle state = entry[0];
    for (nb::handle result : entry[1]) {
      if (result.attr("rca_config").is_none()) continue;
      if (nb::cast<std::int64_t>(result.attr("number_of_issues")()) <= 0) continue;
      nb::object test = result.attr("test");
      if (test.is_none()) continue;
      nb::object context = nb::cast(PellarTestContext::from_test(test, scan_results));
      nb::object rca_results = implementations::rca::py::PellarLineageRCARunner::run(result.attr("rca_config"), context,
                                                                                     scan_results, nb::none());
      analysed[state] = nb::make_tuple(result, rca_results);
    }
  }
  std::vector<std::pair<std::int64_t, nb::object>> entries;
  for (nb::handle item : analysed.attr("items")()) {
    entries.emplace_back(nb::cast<std::int64_t>(item[0].attr("line_no")), nb::borrow(item));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  nb::dict ordered;
  for (const auto& [line, item] : entries) ordered[item[0]] = item[1];
  return ordered;
}

}  // namespace pellar::engine::daemons::py
