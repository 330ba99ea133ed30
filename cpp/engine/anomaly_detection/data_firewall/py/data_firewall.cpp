/*
 * Runs the configured anomaly tests over one frame, hands each result to its mapped interpreter,
 * then runs the configured recommendation analyses over those interpreters. The constructor sorts
 * the frame's columns into numerical and categorical lists, and the analyses later read the
 * numerical one. The two halves of a run are joined by the `results` attribute that the test loop
 * sets on each interpreter, so that loop has to finish before any analysis starts. One dictionary
 * collects everything, with test entries under test names and analysis output under operation
 * names.
 */
#include "engine/anomaly_detection/data_firewall/py/data_firewall.hpp"

#include <string>

#include "common/py/conversions.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "engine/anomaly_detection/data_firewall/class_registry.hpp"
#include "engine/anomaly_detection/data_firewall/py/config_parser.hpp"
#include "engine/anomaly_detection/detectors/py/frame_columns.hpp"
#include "engine/anomaly_detection/interpreters/py/base_interpreter.hpp"

namespace pellar::engine::anomaly_detection::data_firewall::py {
namespace {

// Columns with this prefix count as categorical whatever their dtype.
constexpr std::string_view kOneHotPrefix = "category_";

// The type check comes first because a column label may be a number, which the string cast would
// reject. Searching backwards from position 0 tests only the start: "category_red" matches,
// "my_category_red" does not.
bool one_hot_name(nb::handle label) {
  return nb::isinstance<nb::str>(label) && nb::cast<std::string>(label).rfind(kOneHotPrefix, 0) == 0;
}

// The Python error has to be set before the throw, because `nb::python_error` captures the error
// that is current when it is constructed.
[[noreturn]] void raise_value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  throw nb::python_error();
}

// Dispatches by name to the analyses that accept one argument. An operation that is known to the
// registry but needs other arguments ends in the TypeError below.
nb::object call_analysis(nb::handle self, const std::string& name, nb::handle argument) {
  if (name == "analyze_numeric_range_recommendations") return analyze_numeric_range_recommendations(self, argument);
  if (name == "analyze_numerical_outlier_recommendations")
    return analyze_numerical_outlier_recommendations(self, argument);
  if (name == "analyze_correlation_results") return analyze_correlation_results(self, argument);
  if (name == "analyze_type_recommendations") return analyze_type_recommendations(self, argument);
  if (name == "analyze_date_results") return analyze_date_results(self, argument);
  if (name == "consolidate_numerical_interpretations") return consolidate_numerical_interpretations(self, argument);
  if (name == "analyze_overall_recommendations") return analyze_overall_recommendations(self, argument);
  throw nb::type_error(
      ("DataFirewall." + name + " does not take a list of interpreters as its only argument.").c_str());
}

}  // namespace

DataFirewall::DataFirewall(nb::object data_, nb::object target_variable_, nb::handle input_features_,
                           nb::object config_path_)
    : data(std::move(data_)), target_variable(std::move(target_variable_)) {
  // None and an empty list both mean "use every column of the frame". None is tested first because
  // it has no length.
  const bool given = !input_features_.is_none() && nb::len(input_features_) > 0;
  input_features = given ? nb::borrow(input_features_) : nb::object(data.attr("columns").attr("tolist")());
  // Reads the member `data`, since the parameter `data_` has already been moved from. The lists
  // are computed once here, so columns added to the frame later do not appear in them.
  numerical_features = identify_numerical_features(data);
  categorical_features = identify_categorical_features(data);
  config_path = std::move(config_path_);
  config_parser = nb::none();
}

// Reports each Python reference held, so that the garbage collector can find cycles through this
// object. A new `nb::object` field has to be added both here and in `clear`.
int DataFirewall::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, data, target_variable, input_features, numerical_features,
                               categorical_features, config_path, config_parser);
}
void DataFirewall::clear() {
  // Drops the references to break a cycle. The fields are null handles afterwards, not None.
  data = target_variable = input_features = numerical_features = categorical_features = config_path = config_parser =
      nb::object();
}

// A 0/1 column named "category_red" is left out here despite its numeric dtype, and goes to the
// categorical list instead.
nb::list identify_numerical_features(nb::handle data) {
  return detectors::py::columns_where(data, [](nb::handle dtype, nb::handle label) {
    return detectors::py::is_numeric_kind(dtype) && !one_hot_name(label);
  });
}

// A text column of plain object dtype is not categorical unless its name carries the prefix.
nb::list identify_categorical_features(nb::handle data) {
  nb::handle categorical = common::py::cached_module("pandas").attr("CategoricalDtype");
  return detectors::py::columns_where(data, [&](nb::handle dtype, nb::handle label) {
    return nb::isinstance(dtype, categorical) || one_hot_name(label);
  });
}

// Any failure raises, so a caller gets the complete summary or none at all.
nb::dict run_all_from_config(nb::handle self) {
  auto& firewall = *nb::inst_ptr<DataFirewall>(self);
  if (firewall.config_path.is_none()) raise_value_error("No config path supplied to interpreter.");
  const ConfigParser config(firewall.config_path);
  nb::dict tests = config.initialize_tests();
  nb::dict interpreters = config.initialize_interpreters(firewall.data);
  nb::dict mapping = config.get_test_interpreter_mapping();
  nb::dict summary;
  for (auto [name, test] : tests) {
    nb::object results = test.attr("run_test")(firewall.data);
    nb::object interpreter_name = mapping.attr("get")(name);
    // A test without a mapping yields None, which is caught by the truth check. This happens after
    // the test has run, so a gap in the mapping shows only when the loop reaches that test.
    if (!common::py::truth(interpreter_name) || !interpreters.contains(interpreter_name)) {
      raise_value_error("No interpreter found for test '" + nb::cast<std::string>(nb::str(name)) +
                        "' or interpreter '" + nb::cast<std::string>(nb::str(interpreter_name)) +
                        "' is missing in configuration.");
    }
    nb::object interpreter = interpreters[interpreter_name];
    nb::object answer = interpreter.attr("interpret")(results);
    nb::dict entry;
    entry["results"] = results;
    // Only a tuple of exactly two is split into interpretations and summary. Any other answer,
    // even a list of two, is kept whole with a summary of None.
    if (nb::isinstance<nb::tuple>(answer) && nb::len(answer) == 2) {
      entry["interpretations"] = answer[0];
      entry["summary"] = answer[1];
    } else {
      entry["interpretations"] = answer;
      entry["summary"] = nb::none();
    }
    // The analyses below read this attribute. When two tests share an interpreter, the results of
    // the later test replace those of the earlier one.
    nb::setattr(interpreter, "results", results);
    summary[name] = entry;
  }
  nb::object recommendations = config.config.attr("get")("recommendations", nb::dict());
  for (nb::handle item : recommendations.attr("items")()) {
    nb::object key = item[0];
    nb::object record = item[1];
    nb::object names = record.attr("get")("interpreters", nb::list());
    const std::string operation = nb::cast<std::string>(nb::str(key));
    const auto kind = firewall_operation(operation);
    if (!kind) raise_value_error("Recommendation function '" + operation + "' not found in DataFirewall class.");
    nb::list selected;
    // Collecting into a set before raising lets one error name every missing interpreter, each
    // once.
    nb::object missing = common::py::cached_module("builtins").attr("set")();
    for (nb::handle interpreter_name : names) {
      if (interpreters.contains(interpreter_name)) {
        selected.append(interpreters[interpreter_name]);
      } else {
        missing.attr("add")(interpreter_name);
      }
    }
    if (nb::len(missing) > 0) {
      raise_value_error("Interpreters " + nb::cast<std::string>(nb::repr(missing)) +
                        " not found. Please check your configuration.");
    }
    // A results analysis gets the stored results of the first listed interpreter, and further ones
    // are ignored. The other operations get the whole list of interpreters.
    if (*kind == OperationKind::kResultsAnalysis) {
      if (selected.size() == 0) {
        raise_value_error("The recommendation '" + operation + "' lists no interpreter to read results from.");
      }
      nb::object first = selected[0];
      summary[key] = call_analysis(self, operation, first.attr("results"));
    } else {
      summary[key] = call_analysis(self, operation, selected);
    }
  }
  return summary;
}

nb::dict get_relevant_results(nb::handle results_summary, nb::handle interpreter_names) {
  // The names are read once, so that an iterator of names serves every key.
  std::vector<std::string> names;
  for (nb::handle name : interpreter_names) names.push_back(nb::cast<std::string>(nb::str(name)));
  nb::dict relevant;
  for (nb::handle item : results_summary.attr("items")()) {
    // The text form serves only the comparison; the original key and value objects go into the
    // answer.
    if (names_part_of(nb::cast<std::string>(nb::str(item[0])), names)) relevant[item[0]] = item[1];
  }
  return relevant;
}

nb::object create_data_guardian(nb::handle self, nb::handle guardian_class, nb::handle recommendations) {
  nb::object guardian = guardian_class(nb::inst_ptr<DataFirewall>(self)->data);
  // If the guardian rejects the frame, its exception passes through and no guardian is returned.
  guardian.attr("apply_recommendations")(recommendations);
  return guardian;
}

}  // namespace pellar::engine::anomaly_detection::data_firewall::py
