#include "engine/daemons/py/rca_requests.hpp"

#include <string>
#include <utility>

#include "common/errors.hpp"
#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/entities/rca_config/py/pellar_test_context.hpp"
#include "engine/entities/rca_config/py/rca_config.hpp"
#include "engine/entities/results/py/entity_test_result.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"
#include "engine/implementations/rca/py/pellar_rca_runner.hpp"
#include "engine/implementations/runners/test_road.hpp"
#include "engine/interfaces/py/scan_result_contract.hpp"

namespace pellar::engine::daemons::py {

nb::object run_rca(nb::handle scan_results, nb::handle test_config, nb::handle rca_config) {
  using entities::rca_config::py::PellarTestContext;
  using entities::rca_config::py::RCAConfig;
  using entities::test_config::py::EntityTest;
  test_config["version"] = "2.0.0";
  // The plan first: when both are invalid, the plan's error is the one reported.
  nb::object plan = nb::cast(RCAConfig::validate(rca_config));
  nb::object test = nb::cast(EntityTest::validate(test_config));
  // A test of an earlier scan names data this scan did not record: said as the "test"
  // action says it, before the context refuses its missing dataset.
  nb::object dataset = test.attr("parameters").attr("get")("dataset");
  if (common::py::truth(dataset) && interfaces::py::recorded_data_state(scan_results, dataset).is_none()) {
    throw common::InvalidArgument(
        implementations::runners::unrecorded_dataset_message(common::py::text_of(nb::repr(dataset))));
  }
  nb::object context = nb::cast(PellarTestContext::from_test(test, scan_results));
  return implementations::rca::py::PellarLineageRCARunner::run(plan, context, scan_results, nb::none());
}

nb::tuple format_rca_results(nb::handle rca_results) {
  nb::object loads = common::py::cached_module("json").attr("loads");
  nb::dict entries;
  for (nb::handle item : rca_results.attr("results").attr("items")()) {
    nb::handle key = item[0];
    std::string text = common::py::text_of(key[0]) + " - " + common::py::text_of(key[1]);
    // An equal text keeps its first position and takes the later result. A test result's
    // wire values are taken as they are: the reply is written as JSON once, where it is published.
    nb::object result = item[1];
    entries[nb::str(text.c_str(), text.size())] =
        nb::isinstance<entities::results::py::EntityTestResult>(result)
            ? nb::object(nb::cast<entities::results::py::EntityTestResult&>(result).wire_record())
            : loads(result.attr("to_json")());
  }
  nb::dict formatted;
  formatted["result"] = entries;
  return nb::make_tuple(formatted, rca_results.attr("interpret")());
}

}  // namespace pellar::engine::daemons::py
