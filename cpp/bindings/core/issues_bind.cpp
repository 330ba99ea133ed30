/*
 * Binds the issue and segment classes, the aggregate and three fluent builders into two Python
 * modules under the issues package. A builder collects values through its add methods or its
 * writable properties, which work on the same C++ fields, and build makes a new object from them.
 * Since the builder keeps its values, they carry over into the next build until they are replaced.
 * The add methods get the Python object itself as self, which lets them hand that same object
 * back.
 */
#include "bindings/nb_common.hpp"
#include "common/py/gc_slots.hpp"
#include "core/config/py/records.hpp"
#include "core/issues/py/data_issues.hpp"
#include "core/issues/py/issue_aggregate.hpp"
#include "core/issues/py/issue_records.hpp"
#include "core/issues/py/issues.hpp"

namespace pellar::bindings::core_issues_bind {
namespace {

namespace issues = core::issues::py;

// The builders' add operations return the very builder, so that calls chain on it.
template <typename Builder, typename Setter>
auto chained(Setter setter) {
  // Taking self as a handle avoids converting a C++ reference back to Python: borrowing the handle
  // adds a reference to the object the caller already has. In b.add_issue_name("x").add_value(3)
  // both calls therefore write to b. The setter is captured by value because the returned lambda
  // outlives this call.
  return [setter](nb::handle self, nb::handle value) {
    // inst_ptr casts without checking the type, so Builder has to be the class the method is bound
    // on. value is a borrowed handle; a setter that stores it must take its own reference with
    // nb::borrow.
    setter(*nb::inst_ptr<Builder>(self), value);
    return nb::borrow(self);
  };
}

// Wraps the builder's own reset in the same way as chained, for an operation that takes no value,
// so b.reset().add_issue_name("x") keeps working on b.
template <typename Builder>
auto reset_chained() {
  return [](nb::handle self) {
    nb::inst_ptr<Builder>(self)->reset();
    return nb::borrow(self);
  };
}

void bind_issues(nb::module_& m) {
  // Python gets its own copy of the limit; rebinding the attribute there does not change the C++
  // constant.
  m.attr("DEFAULT_ISSUE_LIMIT") = issues::kDefaultIssueLimit;
  issues::bind_issue_class(m);

  using IA = issues::IssueAggregate;
  // The fields can hold arbitrary Python objects, including ones that lead back to the instance.
  // nanobind does not track such cycles by itself, so a class with Python fields needs type slots
  // for the garbage collector; the builders below get theirs the same way.
  nb::class_<IA> aggregate(m, "IssueAggregate", nb::type_slots(common::py::gc_slots<IA>),
                           "The checks of one kind that a scan made and the issues of that kind it found.");
  // nanobind evaluates a default once, at binding time, and passes that same object to each call.
  // A list as the default of features or segments could thus end up shared between aggregates,
  // while the threshold tuple (0.0, 1.0) is immutable. The two counts are 64-bit integers and do
  // not accept None. The hash uses name alone, so an unhashable name raises, and renaming an
  // aggregate that sits in a set or is a dict key makes it unfindable there. __setstate__
  // constructs in place because unpickling creates the instance without running __init__.
  aggregate
      .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object, std::int64_t, std::int64_t,
                    nb::object>(),
           "name"_a.none(), "metric"_a.none() = nb::none(), "measure"_a.none() = nb::none(),
           "features"_a.none() = core::config::py::record_factory_default(),
           "segments"_a.none() = core::config::py::record_factory_default(), "total_issues_tested"_a = 0,
           "issues_found"_a = 0, "threshold"_a.none() = nb::make_tuple(0.0, 1.0))
      .def_rw("name", &IA::name, nb::arg("value").none())
      .def_rw("metric", &IA::metric, nb::arg("value").none())
      .def_rw("measure", &IA::measure, nb::arg("value").none())
      .def_rw("features", &IA::features, nb::arg("value").none())
      .def_rw("segments", &IA::segments, nb::arg("value").none())
      .def_rw("total_issues_tested", &IA::total_issues_tested)
      .def_rw("issues_found", &IA::issues_found)
      .def_rw("threshold", &IA::threshold, nb::arg("value").none())
      .def("add_issue_found", &IA::add_issue_found, "aIssue"_a)
      .def("add_issue_tested", &IA::add_issue_tested)
      .def("__hash__", [](const IA& self) { return nb::hash(self.name); })
      .def("__getstate__", &IA::state)
      .def("__setstate__", [](IA& self, nb::handle state) { new (&self) IA(IA::from_state(state)); });
  issues::add_issue_aggregate_protocol(aggregate);
  set_public_module(aggregate, issues::kIssuesModule);
  issues::bind_segment_class(m);

  using IB = issues::IssueBuilder;
  nb::class_<IB> issue_builder(m, "IssueBuilder", nb::type_slots(common::py::gc_slots<IB>),
                               "Fluent builder of one issue.");
  // The argument names, such as avalue or asegment_name, are part of the Python interface:
  // renaming one breaks callers that pass it by keyword. Most setters only store a reference, so
  // b.add_threshold(t) and b.threshold = t have the same effect. add_upper_threshold and
  // add_lower_threshold go through methods of the builder instead. from_issue is static and always
  // passes the IssueBuilder type, even when it is called on a subclass.
  issue_builder.def(nb::init<>())
      .def("reset", reset_chained<IB>())
      .def("add_issue_name", chained<IB>([](IB& b, nb::handle v) { b.issue_name = nb::borrow(v); }),
           "issue_name"_a.none())
      .def("add_feature_name", chained<IB>([](IB& b, nb::handle v) { b.feature_name = nb::borrow(v); }),
           "feature_name"_a.none())
      .def(
          "add_measure",
          [](nb::handle self, nb::handle measure, nb::handle value) {
            // chained handles one value, so the two-value setters are written out. The argument
            // value lands in measure_value and not in the field value, which belongs to add_value:
            // add_measure("m", 0.4) sets measure to "m" and measure_value to 0.4.
            IB& b = *nb::inst_ptr<IB>(self);
            b.measure = nb::borrow(measure);
            b.measure_value = nb::borrow(value);
            return nb::borrow(self);
          },
          "measure"_a.none(), "value"_a.none())
      .def(
          "add_metric",
          [](nb::handle self, nb::handle metric, nb::handle value) {
            // The metric pair is separate from the measure pair, so setting one leaves the other
            // as it was.
            IB& b = *nb::inst_ptr<IB>(self);
            b.metric = nb::borrow(metric);
            b.metric_value = nb::borrow(value);
            return nb::borrow(self);
          },
          "metric"_a.none(), "value"_a.none())
      .def("add_segment", chained<IB>([](IB& b, nb::handle v) { b.segment = nb::borrow(v); }), "asegment_name"_a.none())
      .def("add_threshold", chained<IB>([](IB& b, nb::handle v) { b.threshold = nb::borrow(v); }),
           "athreshold"_a.none())
      .def("add_upper_threshold", chained<IB>([](IB& b, nb::handle v) { b.add_upper_threshold(v); }),
           "athreshold_upper"_a.none())
      .def("add_lower_threshold", chained<IB>([](IB& b, nb::handle v) { b.add_lower_threshold(v); }),
           "athreshold_lower"_a.none())
      .def("add_value", chained<IB>([](IB& b, nb::handle v) { b.value = nb::borrow(v); }), "avalue"_a.none())
      .def("add_record", chained<IB>([](IB& b, nb::handle v) { b.record = nb::borrow(v); }), "arecord"_a.none())
      .def("add_error_overview", chained<IB>([](IB& b, nb::handle v) { b.error_overview = nb::borrow(v); }),
           "aerror_overview"_a.none())
      .def("add_impact_analysis", chained<IB>([](IB& b, nb::handle v) { b.impact_analysis = nb::borrow(v); }),
           "aimpact_analysis"_a.none())
      .def("add_recommended_actions", chained<IB>([](IB& b, nb::handle v) { b.recommended_actions = nb::borrow(v); }),
           "arecommended_actions"_a.none())
      .def("add_potential_causes", chained<IB>([](IB& b, nb::handle v) { b.potential_causes = nb::borrow(v); }),
           "apotential_causes"_a.none())
      .def("build", &IB::build, "A new issue from the builder's values; the builder keeps them.")
      .def_static(
          "from_issue", [](nb::handle aissue) { return IB::from_issue(nb::type<IB>(), aissue); }, "aissue"_a,
          "A new builder loaded with the issue's name, feature, metric, measure, threshold and segment.")
      .def_rw("issue_name", &IB::issue_name, nb::arg("value").none())
      .def_rw("feature_name", &IB::feature_name, nb::arg("value").none())
      .def_rw("segment", &IB::segment, nb::arg("value").none())
      .def_rw("measure", &IB::measure, nb::arg("value").none())
      .def_rw("measure_value", &IB::measure_value, nb::arg("value").none())
      .def_rw("metric", &IB::metric, nb::arg("value").none())
      .def_rw("metric_value", &IB::metric_value, nb::arg("value").none())
      .def_rw("threshold", &IB::threshold, nb::arg("value").none())
      .def_rw("value", &IB::value, nb::arg("value").none())
      .def_rw("record", &IB::record, nb::arg("value").none())
      .def_rw("error_overview", &IB::error_overview, nb::arg("value").none())
      .def_rw("impact_analysis", &IB::impact_analysis, nb::arg("value").none())
      .def_rw("recommended_actions", &IB::recommended_actions, nb::arg("value").none())
      .def_rw("potential_causes", &IB::potential_causes, nb::arg("value").none());
  set_public_module(issue_builder, issues::kIssuesModule);

  using SB = issues::SegmentBuilder;
  nb::class_<SB> segment_builder(m, "SegmentBuilder", nb::type_slots(common::py::gc_slots<SB>),
                                 "Fluent builder of one segment.");
  // Three setters share the keyword business_rule but write to different fields: business_rule,
  // raw_business_rule and parent_business_rule. add_tag replaces the whole tags value, so after
  // add_tag("a") and add_tag("b") tags is "b"; to keep several, pass them as one collection.
  // add_global_tag stores into is_global. add_mask runs the builder's own method, whereas
  // assigning the mask property writes the field directly and bypasses it.
  segment_builder.def(nb::init<>())
      .def("reset", reset_chained<SB>())
      .def("add_name", chained<SB>([](SB& b, nb::handle v) { b.name = nb::borrow(v); }), "segment_name"_a.none())
      .def("add_business_rule", chained<SB>([](SB& b, nb::handle v) { b.business_rule = nb::borrow(v); }),
           "business_rule"_a.none())
      .def("add_raw_business_rule", chained<SB>([](SB& b, nb::handle v) { b.raw_business_rule = nb::borrow(v); }),
           "business_rule"_a.none())
      .def("add_mask", chained<SB>([](SB& b, nb::handle v) { b.add_mask(v); }), "mask"_a.none())
      .def("add_parent_business_rule", chained<SB>([](SB& b, nb::handle v) { b.parent_business_rule = nb::borrow(v); }),
           "business_rule"_a.none())
      .def("add_tag", chained<SB>([](SB& b, nb::handle v) { b.tags = nb::borrow(v); }), "tag"_a.none())
      .def("add_global_tag", chained<SB>([](SB& b, nb::handle v) { b.is_global = nb::borrow(v); }),
           "global_tag"_a.none())
      .def("add_number_of_samples", chained<SB>([](SB& b, nb::handle v) { b.number_of_samples = nb::borrow(v); }),
           "number_of_samples"_a.none())
      .def("add_total_number_of_samples",
           chained<SB>([](SB& b, nb::handle v) { b.total_number_of_samples = nb::borrow(v); }),
           "total_number_of_samples"_a.none())
      .def("build", &SB::build, "A new segment from the builder's values; the builder keeps them.")
      .def_rw("name", &SB::name, nb::arg("value").none())
      .def_rw("business_rule", &SB::business_rule, nb::arg("value").none())
      .def_rw("raw_business_rule", &SB::raw_business_rule, nb::arg("value").none())
      .def_rw("parent_business_rule", &SB::parent_business_rule, nb::arg("value").none())
      .def_rw("mask", &SB::mask, nb::arg("value").none())
      .def_rw("tags", &SB::tags, nb::arg("value").none())
      .def_rw("is_global", &SB::is_global, nb::arg("value").none())
      .def_rw("number_of_samples", &SB::number_of_samples, nb::arg("value").none())
      .def_rw("total_number_of_samples", &SB::total_number_of_samples, nb::arg("value").none());
  set_public_module(segment_builder, issues::kIssuesModule);

  // Neither argument is marked none(), so passing None raises a TypeError; None occurs only as a
  // result.
  m.def("find_segment_parent", &issues::find_segment_parent, "asegment"_a, "segment_list"_a,
        "The segment of the list that the given segment was split from, or None.");
}

void bind_data_issues(nb::module_& m) {
  issues::bind_data_issue_class(m);
  using DB = issues::DataIssueBuilder;
  nb::class_<DB> builder(m, "DataIssueBuilder", nb::type_slots(common::py::gc_slots<DB>),
                         "Fluent builder of one data issue.");
  // This builder has four fields and no measure, metric or threshold. Its keywords differ from
  // those of IssueBuilder: add_segment takes segment here and asegment_name there, add_value takes
  // value here and avalue there.
  builder.def(nb::init<>())
      .def("reset", reset_chained<DB>())
      .def("add_issue_name", chained<DB>([](DB& b, nb::handle v) { b.issue_name = nb::borrow(v); }),
           "issue_name"_a.none())
      .def("add_feature_name", chained<DB>([](DB& b, nb::handle v) { b.feature_name = nb::borrow(v); }),
           "feature_name"_a.none())
      .def("add_segment", chained<DB>([](DB& b, nb::handle v) { b.segment = nb::borrow(v); }), "segment"_a.none())
      .def("add_value", chained<DB>([](DB& b, nb::handle v) { b.value = nb::borrow(v); }), "value"_a.none())
      .def("build", &DB::build, "A new data issue from the builder's values; the builder keeps them.")
      .def_rw("issue_name", &DB::issue_name, nb::arg("value").none())
      .def_rw("feature_name", &DB::feature_name, nb::arg("value").none())
      .def_rw("segment", &DB::segment, nb::arg("value").none())
      .def_rw("value", &DB::value, nb::arg("value").none());
  set_public_module(builder, issues::kDataIssuesModule);
}

}  // namespace

// The package comes first because both modules are created inside it. The builders are then
// reached as issues.issues.IssueBuilder and issues.data_issues.DataIssueBuilder, relative to core;
// this function puts no class on the package itself.
void bind_core_issues(nb::module_& core) {
  nb::module_ package = def_submodule(core, "issues");
  nb::module_ issues_module = def_submodule(package, "issues");
  bind_issues(issues_module);
  nb::module_ data_issues = def_submodule(package, "data_issues");
  bind_data_issues(data_issues);
}

}  // namespace pellar::bindings::core_issues_bind
