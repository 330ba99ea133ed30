/*
 * Recommends anomaly tests for one data state by running a rules engine over its table. The
 * state's frame loses its lineage identifier columns, the engine turns what is left into candidate
 * tests, and a profiler built from the state's value filters them. The survivors are rebuilt as
 * test entities and bound to the state's object id. A failure inside the guarded part is logged
 * and gives an empty list.
 */
#include <string>

#include "common/py/python_errors.hpp"
#include "engine/anomaly_detection/core/py/rule_engine.hpp"
#include "engine/anomaly_detection/detectors/llm_data_profiler/py/llm_data_profiler.hpp"
#include "engine/anomaly_detection/detectors/rules_engine/py/rules_optimizer.hpp"
#include "engine/entities/scanner/py/data_state.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"
#include "engine/implementations/test_recommenders/py/recommenders.hpp"

namespace pellar::engine::implementations::test_recommenders::py {
namespace {

using namespace nb::literals;

constexpr double kMinimumConfidence = 0.9;
constexpr std::size_t kMinimumColumns = 2;

// The state's names as a set literal: {'a', 'b'}.
std::string names_text(nb::handle state) {
  std::string text = "{";
  bool first = true;
  for (nb::handle name : state.attr("names")) {
    if (!first) text += ", ";
    text += nb::cast<std::string>(nb::repr(nb::str(name)));
    first = false;
  }
  return text + "}";
}

// The frame without the lineage's identifier columns it holds.
nb::object working_frame(nb::handle state) {
  // With no lineage identifiers the state's own frame is returned, not a copy, so callers must not
  // modify it.
  nb::object frame = state.attr("dataframe");
  nb::object ids = state.attr("id_features_in_lineage");
  if (nb::len(ids) == 0) return frame;
  // Only identifiers the frame really has are collected, since dropping an absent label raises an
  // error.
  nb::list present;
  for (nb::handle column : frame.attr("columns")) {
    if (common::py::sequence_contains(ids, column)) present.append(column);
  }
  return frame.attr("drop")("columns"_a = present);
}

}  // namespace

nb::list AnomalyDetectionTestRecommender::recommend(nb::handle state, nb::handle) {
  // These two checks sit outside the try block, so an error raised while reading them reaches the
  // caller.
  if (!nb::isinstance(state, nb::type<entities::scanner::py::AbstractDataState>())) return nb::list();
  if (nb::cast<bool>(nb::bool_(state.attr("is_lazy")))) return nb::list();
  try {
    // Built before the size checks: its history and model files are looked up for every
    // data state, and it is handed to the engine without being asked for parameters.
    nb::object optimizer = nb::type<anomaly_detection::detectors::rules_engine::py::RulesEngineParamOptimizer>()();
    nb::object frame = working_frame(state);
    nb::object columns = frame.attr("columns");
    // Columns are counted after the identifiers are gone: three columns with two identifiers leave
    // one, below the minimum of two, and nothing is recommended.
    if (nb::len(columns) < kMinimumColumns || nb::len(frame) < kMinimumSampleSize) return nb::list();
    nb::object engine =
        nb::type<anomaly_detection::core::py::RuleEngine>()("dataframe"_a = frame, "optimizer"_a = optimizer);
    nb::object tests = engine.attr("generate_expectations")("min_confidence_threshold"_a = kMinimumConfidence,
                                                            "min_support_threshold"_a = kMinimumSupport);
    nb::handle profiler_type = nb::type<anomaly_detection::detectors::llm_data_profiler::py::DataProfiler>();
    nb::object profiler = profiler_type(state.attr("value"));
    // The throw lands in the handler below, so an unexpected result is logged rather than passed
    // on.
    if (!nb::isinstance<nb::list>(tests)) throw nb::value_error("Unexpected output from rules engine");
    nb::list dumped;
    // The filter takes dumped records, not test objects, which is why each kept record is
    // validated into an entity again below.
    for (nb::handle test : tests) dumped.append(test.attr("model_dump")());
    nb::object records = profiler_type.attr("filter_expectations")("expectations"_a = dumped, "profiler"_a = profiler);
    nb::handle entity_type = nb::type<entities::test_config::py::EntityTest>();
    nb::object dataset = state.attr("object_id");
    nb::list result;
    for (nb::handle record : records) {
      nb::object test = entity_type.attr("model_validate")(record);
      test.attr("parameters")["dataset"] = dataset;
      result.append(test);
    }
    return result;
  } catch (...) {
    nb::object error = common::py::exception_to_python(std::current_exception());
    logger.attr("error")("Error " + common::py::exception_text(error) + " while finding recommendations for " +
                         names_text(state) + ". No recommendations obtained.");
    // Tests already gathered are discarded too: one record that fails validation leaves the state
    // with none.
    return nb::list();
  }
}

}  // namespace pellar::engine::implementations::test_recommenders::py
