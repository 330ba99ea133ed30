/*
 * Builds the Python fingerprint module: record classes, feature kinds, the metric table, the
 * comparison functions, and the step and pipeline that run them. Features are reduced to
 * FingerPrint records of metrics, and the comparisons work on such fingerprints or on whole
 * datasets. Some names are plain Python objects made here, such as the ValidationType enum and the
 * Grouping alias, while the rest wrap native classes and functions. The module object is the
 * shared state: the binders put names on it, and later code reads some of them back.
 */
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/config/py/record_class.hpp"
#include "core/pipelines/fingerprint/py/fingerprint.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_compare.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_pipeline.hpp"
#include "core/pipelines/fingerprint/py/fingerprint_records.hpp"
#include "core/pipelines/fingerprint/table_relations.hpp"
#include "core/pipelines/py/instance_gc.hpp"

namespace pellar::bindings::core_pipelines_fingerprint_bind {

namespace {

using namespace core::pipelines::fingerprint;
using namespace core::pipelines::fingerprint::py;
using core::config::py::RecordField;
using core::pipelines::py::Pipeline;
using core::pipelines::py::Step;

// Every field of the four plain records is any object, None by default past the required ones.
std::vector<RecordField> record_fields(std::initializer_list<const char*> names, std::size_t required) {
  nb::object any = common::py::cached_module("typing").attr("Any");
  std::vector<RecordField> fields;
  for (const char* name : names) {
    // The size before the push is the index of the current name, so it tells required fields from
    // optional ones. With required at 2 and four names, sizes 0 and 1 give an empty object, which
    // stands for no default, and sizes 2 and 3 give None. Required names must therefore come first
    // in the list.
    fields.push_back({name, any, fields.size() < required ? nb::object() : nb::none(), false});
  }
  return fields;
}

// The number of required fields comes from T itself, so the names passed here have to start with
// those required fields. The class is returned so that callers can chain further methods onto it,
// as Result and Match do with to_dict.
template <class T>
nb::class_<T> bind_plain_record(nb::module_& module, const char* name, const char* doc,
                                std::initializer_list<const char*> names) {
  return core::config::py::bind_record<T>(module, name, kFingerprintModule, doc, record_fields(names, T::required),
                                          {.frozen = false, .eq = true});
}

// The metric table's method of `metric`, named `shown`.
nb::object metric_method(const std::string& metric, const char* shown) {
  // The metric name is captured by value because the Python function outlives this call and the
  // string it was given. The shown name affects what Python displays, not which metric is
  // computed.
  return nb::cpp_function([metric](nb::handle column) { return pandas_metric(column, metric); }, nb::name(shown));
}

void bind_records(nb::module_& module) {
  bind_plain_record<Metric>(module, "Metric", "Metric(name, types, method)", {"name", "types", "method"});
  bind_plain_record<FingerPrint>(module, "FingerPrint", "Fingerprint for a given feature",
                                 {"feature", "type", "metrics", "group"});
  bind_plain_record<Result>(
      module, "Result", "Result of comparing two fingerprints",
      {"description", "passed", "feature", "group", "metric", "metric_value", "metric_value_other"})
      .def("to_dict", &result_to_dict, "Convert to dictionary for consumption into dataframe results");
  bind_plain_record<Match>(module, "Match", "How well does a dataset match to another?", {"grouping", "similarity"})
      .def("to_dict", &match_to_dict);

  // This record is bound by hand: its constructor takes three arguments, while eight attributes
  // can be read and written. The two data frames and the three counts aren't constructor
  // arguments.
  nb::class_<CompareResult> compare(module, "CompareResult", nb::type_slots(common::py::gc_slots<CompareResult>),
                                    "Result of comparing two datasets together");
  set_public_module(compare, kFingerprintModule);
  compare.def(
      "__init__",
      [](CompareResult* self, nb::object type, nb::object results, nb::object matching) {
        // A left-out list of matches is a new list per record.
        const bool left_out = matching.is(core::config::py::record_missing());
        // nanobind passes uninitialised storage to __init__, so the value is built in place
        // instead of being assigned. The test above looks for the missing marker by identity, so
        // an explicit None doesn't count as left out and is passed on as None.
        new (self) CompareResult(new_compare_result(type, results, left_out ? nb::list() : matching));
      },
      "type"_a.none(), "results"_a.none(), "matching"_a.none() = core::config::py::record_missing());
  // The first pair fixes the element type and the others convert to it, so every member listed
  // must have the same type as `type`. Adding a member of another type to this list doesn't
  // compile.
  for (auto [name, member] : {std::pair{"type", &CompareResult::type},
                              {"results", &CompareResult::results},
                              {"matching", &CompareResult::matching},
                              {"results_df", &CompareResult::results_df},
                              {"matching_df", &CompareResult::matching_df},
                              {"passed", &CompareResult::passed},
                              {"failed", &CompareResult::failed},
                              {"total", &CompareResult::total}}) {
    // Without none() on the setter's argument, nanobind would refuse an assignment of None from
    // Python.
    compare.def_rw(name, member, nb::arg("value").none());
  }
  compare.def("__repr__", &compare_result_text)
      .def("__eq__", &compare_results_equal, "other"_a.none())
      .def("__post_init__", &compare_result_post_init, "Count results")
      .def("_repr_html_", &compare_result_html, "Pretty print for notebooks");
  // Instances are mutable and compare by value, so hashing is switched off, as Python does for a
  // class that defines __eq__ alone. Using one as a dict key or set member raises TypeError.
  compare.attr("__hash__") = nb::none();
  // Positional patterns in a match statement bind in this order, which is also the order of the
  // constructor's arguments.
  compare.attr("__match_args__") = nb::make_tuple("type", "results", "matching");
}

void bind_kinds(nb::module_& module) {
  // The enum has to be registered before the loops below, because nb::cast on a FeatureType fails
  // while nanobind doesn't know the type.
  nb::enum_<FeatureType> kinds(module, "FeatureType");
  kinds.value("CONTINUOUS", FeatureType::kContinuous)
      .value("CATEGORICAL", FeatureType::kCategorical)
      .value("DATE", FeatureType::kDate)
      .value("ID", FeatureType::kId);
  set_public_module(kinds, kFingerprintModule);

  nb::list members;
  for (auto [member, value] :
       {std::pair{"REPLICA", "replica"}, {"SAMPLE", "sample"}, {"PART", "part"}, {"PIVOT", "pivot"}}) {
    members.append(nb::make_tuple(member, value));
  }
  // This uses the functional form of Enum, with (name, value) pairs as members. The module
  // argument sets where the class says it lives; pickle looks the class up there by name.
  nb::object relation =
      common::py::cached_module("enum").attr("Enum")("ValidationType", members, "module"_a = kFingerprintModule);
  relation.attr("__doc__") = "Describes the relationship between two tables";
  module.attr("ValidationType") = relation;
  // The object held under the key is the very class published on the module. A second Enum call
  // would give a lookalike whose members compare unequal to these.
  common::py::hold_object(kValidationTypeKey, relation);

  nb::object all = nb::set();
  nb::object not_categorical = nb::set();
  for (FeatureType type : {FeatureType::kContinuous, FeatureType::kCategorical, FeatureType::kDate, FeatureType::kId}) {
    all.attr("add")(nb::cast(type));
    // All four kinds go into ALL, and the three others than CATEGORICAL go into NOT_CATEGORICAL. A
    // new kind has to be added to this list and to the one in the metric loop below.
    if (type != FeatureType::kCategorical) not_categorical.attr("add")(nb::cast(type));
  }
  module.attr("ALL") = all;
  module.attr("NOT_CATEGORICAL") = not_categorical;
  nb::object typing = common::py::cached_module("typing");
  // The alias reads Union[str, List[str], Callable]. The str type object is borrowed, which takes
  // a new reference and leaves the interpreter's own count balanced.
  module.attr("Grouping") = typing.attr("Union")[nb::make_tuple(
      nb::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type)),
      typing.attr("List")[nb::borrow(reinterpret_cast<PyObject*>(&PyUnicode_Type))], typing.attr("Callable"))];

  module.def(
      "size", [](nb::handle s) { return pandas_metric(s, "count"); }, "s"_a,
      "Get the number of entries in a series or grouped series");
  // Metric is read back from the module, so bind_records must have run by now; otherwise this
  // attribute lookup raises.
  nb::object metric = module.attr("Metric");
  nb::list rows;
  for (const std::string& name : metric_names()) {
    nb::object types = nb::set();
    for (FeatureType type :
         {FeatureType::kContinuous, FeatureType::kCategorical, FeatureType::kDate, FeatureType::kId}) {
      if (metric_applies(name, type)) types.attr("add")(nb::cast(type));
    }
    // Two names are special. The "count" row reuses the module's size function, so both are one
    // object, and the "unique" row keeps its name and its metric but holds a method displayed as
    // "nunique". Any other metric is shown under its own name.
    nb::object method = name == "count" ? nb::object(module.attr("size"))
                                        : metric_method(name, name == "unique" ? "nunique" : name.c_str());
    rows.append(metric(name, types, method));
  }
  // The rows are frozen into a tuple, so the table can't grow or shrink from Python, although the
  // Metric records in it stay mutable.
  module.attr("FINGERPRINT_METRICS") = nb::tuple(rows);
}

void bind_operations(nb::module_& module) {
  module.def("identify_featuretype", &identify_featuretype, "feature"_a, "Determine the feature type of a series");
  module.def(
      "generate_feature_metrics",
      [](FeatureType type, nb::handle feature, nb::handle only) {
        return generate_feature_metrics(type, feature, only);
      },
      "feature_type"_a, "feature"_a, "only_metrics"_a.none() = nb::none(),
      "Generate relevant metrics for this feature");
  module.def(
      "fingerprint_feature",
      [](nb::handle feature, nb::object name, FeatureType type, nb::handle only) {
        // The kind is cast to its Python enum member because the record stores Python objects. No
        // group is given here, so that field is left at its default.
        return FingerPrint{std::move(name), nb::cast(type), generate_feature_metrics(type, feature, only)};
      },
      "feature"_a, "feature_name"_a.none(), "feature_type"_a, "only_metrics"_a.none() = nb::none(),
      "Create a fingerprint of a feature");
  module.def("is_similar", &is_similar_values, "x"_a.none(), "y"_a.none(), "margin"_a,
             "Are <x> and <y> similar within <margin>?");
  module.def("similarity", &core::pipelines::fingerprint::similarity, "x"_a, "y"_a);
  module.def("compare_fingerprints", &compare_fingerprints, "f1"_a, "f2"_a, "margin"_a,
             "Do these two fingerprints compare?");
  module.def("compare_feature", &compare_feature, "d1"_a, "d2"_a, "feature"_a, "margin"_a,
             "metrics"_a.none() = nb::none(), "Does a feature compare within a margin?");
  module.def("compare_grouped_feature", &compare_grouped_feature, "d1"_a, "d2"_a, "group_1"_a, "group_2"_a, "feature"_a,
             "margin"_a, "metrics"_a.none() = nb::none());
  module.def("create_fingerprints_per_group", &create_fingerprints_per_group, "feature"_a, "feature_type"_a,
             "all_feature_metrics"_a);
  // The default margin is 0.99 here but 0.9 in compare_datasets, so calling both with their
  // defaults doesn't apply the same margin.
  module.def("guess_table_relations", &guess_table_relations, "original"_a, "other"_a, "margin"_a = 0.99,
             "features"_a.none() = nb::none(), "max_depth"_a = 4,
             "Determine if <other> is a transformation of <original> and how.");
  // Both margins must be passed here, whereas compare_datasets has defaults for its margin and its
  // margins per field.
  module.def("compare_features", &compare_features, "d1"_a, "d2"_a, "default_margin"_a, "margin_per_field"_a,
             "features"_a.none() = nb::none(), "grouping"_a.none() = nb::none(), "metrics"_a.none() = nb::none(),
             "Do all the features compare within margin?");
  module.def("compare_avg_sum", &compare_avg_sum, "dataset_1"_a, "dataset_2"_a, "margin"_a,
             "Compare avg and sum for both datasets");
  module.def("compare_datasets", &compare_datasets, "dataset_1"_a, "dataset_2"_a, "margin"_a = 0.9,
             "margin_per_field"_a.none() = nb::none(), "grouping"_a.none() = nb::none(),
             "metrics"_a.none() = nb::none(),
             "Compare two datasets returning a guess at the relationship and whether they compare\n"
             "within the margin of error");
}

void bind_pipeline(nb::module_& module) {
  // Step must already be registered with nanobind, since a class can't be bound on a native base
  // that is still unknown.
  nb::class_<FingerprintStep, Step> step(module, "FingerprintStep");
  set_public_module(step, kFingerprintModule);
  // This step takes no arguments, so its constructor just builds the object in the storage
  // nanobind supplies, with no separate init as the pipeline has.
  step.def("__init__", [](nb::pointer_and_handle<FingerprintStep> self) { new (self.p) FingerprintStep(); })
      .def("execute", &FingerprintStep::execute, "log"_a.none(), "pipeline"_a, "kwargs"_a)
      .def("add_segments", &FingerprintStep::add_segments, "pipeline"_a, "Create data for generating segment results")
      .def("add_issues", &FingerprintStep::add_issues, "pipeline"_a, "Create data for generating issue results");
  restorable_step(step);

  auto pipeline = native_class<FingerprintPipeline, Pipeline>(module, "FingerprintPipeline",
                                                              "PELLAR pipeline for running fingerprinting");
  set_public_module(pipeline, kFingerprintModule);
  pipeline.def(
      "__init__",
      [](nb::pointer_and_handle<FingerprintPipeline> self, nb::object df1, nb::object df2, nb::object margin,
         nb::object margin_per_field, nb::object grouping, nb::object metrics) {
        const core::pipelines::py::NativeSetUp<FingerprintPipeline> set_up(self);
        FingerprintPipeline::init(self.h, df1, df2, margin, margin_per_field, grouping, metrics);
      },
      "df1"_a.none(), "df2"_a.none(), "margin"_a.none(), "margin_per_field"_a.none(), "grouping"_a.none(),
      "metrics"_a.none() = nb::none());
  restorable_pipeline(pipeline);
}

}  // namespace

void bind_core_pipelines_fingerprint(nb::module_& pipelines) {
  nb::module_ package = def_submodule(pipelines, "fingerprint");
  nb::module_ module = def_submodule(package, "fingerprint");
  module.doc() = "Dataset fingerprints: feature statistics, their comparison and the relation of two tables.";
  // The order matters: bind_kinds needs the Metric class from bind_records to fill the metric
  // table, and the later binders take or return kinds and records that the first two register.
  bind_records(module);
  bind_kinds(module);
  bind_operations(module);
  bind_pipeline(module);
}

}  // namespace pellar::bindings::core_pipelines_fingerprint_bind
