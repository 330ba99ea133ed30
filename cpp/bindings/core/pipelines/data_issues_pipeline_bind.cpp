/*
 * Creates the `data_issues_pipeline` package for finding faults in one dataset or differences
 * between two. Its `utils` submodule holds single comparisons of two frames, `core` combines such
 * findings into lists of DataIssue records, and the inner module holds the steps and pipelines.
 * Constructors open a NativeSetUp scope and then call the class's init on the Python handle.
 * Search switches and feature filters travel as one group with a fixed field order, which several
 * Python signatures do not follow.
 */
#include "bindings/core/pipelines/pipeline_binding.hpp"
#include "bindings/nb_common.hpp"
#include "core/pipelines/py/data_issues_pipeline.hpp"

namespace pellar::bindings::core_pipelines_data_issues_pipeline_bind {

namespace {

using namespace core::pipelines::py;

// The name appears twice because the inner module is called the same as its package. The path must
// keep matching the nesting made by the entry function at the end.
constexpr const char* kPublic = "pellar_navlet.core.pipelines.data_issues_pipeline.data_issues_pipeline";

void bind_utils(nb::module_& module) {
  module.doc() = "Comparisons of a comparison data frame against a base data frame.";
  // Base comes first in these functions, and swapping the frames swaps the meaning. With base
  // columns a, b, c and comparison columns b, c, d, missing_features gives a and unknown_features
  // gives d.
  module.def("missing_features", &missing_features, "base_dataset"_a, "comparison_dataset"_a,
             "The base frame's column names that the comparison frame lacks, ascending.");
  module.def("unknown_features", &unknown_features, "base_dataset"_a, "comparison_dataset"_a,
             "The comparison frame's column names that the base frame lacks, ascending.");
  // For base values x, y and comparison values y, z this reports x, and
  // categorical_feature_unrecognized reports z. None is not accepted for the frames or the feature
  // name.
  module.def("categorical_feature_missing", &categorical_feature_missing, "base_dataset"_a, "comparison_dataset"_a,
             "afeature"_a,
             "The distinct values of the base column absent from the comparison column, ascending (missing "
             "markers are one value, listed last).");
  module.def("categorical_feature_unrecognized", &categorical_feature_unrecognized, "base_dataset"_a,
             "comparison_dataset"_a, "afeature"_a,
             "The distinct values of the comparison column absent from the base column, ascending (missing "
             "markers are one value, listed last).");
  // Equality is not a finding: with a base minimum of 0, a comparison minimum of -1 returns -1,
  // while 0 returns None. A returned 0 is a finding too, so test the result against None and not
  // for truth.
  module.def("continuous_feature_below_base_min", &continuous_feature_below_base_min, "base_dataset"_a,
             "comparison_dataset"_a, "afeature"_a,
             "The comparison's minimum when strictly below the base's minimum, else None.");
  // The mirror of the minimum check: with a base maximum of 10, a comparison maximum of 12 returns
  // 12, and 10 returns None.
  module.def("continuous_feature_above_base_max", &continuous_feature_above_base_max, "base_dataset"_a,
             "comparison_dataset"_a, "afeature"_a,
             "The comparison's maximum when strictly above the base's maximum, else None.");
  // A row that is missing in both frames counts as different, so a column with a missing value is
  // not identical even to itself.
  module.def("identical_values", &identical_values, "base_dataset"_a, "comparison_dataset"_a, "afeature"_a,
             "Whether the column holds equal values row for row in both frames; a missing value equals nothing.");
}

void bind_core(nb::module_& module) {
  module.doc() = "Data findings of a comparison dataset against a base dataset.";
  // The two searches are on by default, while the four filters default to None. Python callers may
  // also pass None for a search switch, which reaches the function as None and not as False.
  module.def(
      "get_abstractdataset_issues",
      [](nb::handle base, nb::handle comparison, nb::object missing, nb::object unknown, nb::object identical,
         nb::object range, nb::object missing_category, nb::object unknown_category) {
        // The braces build the option group by position: missing, unknown, identical, range,
        // missing_category, unknown_category. This signature happens to use the same order; the
        // step and pipeline signatures below do not.
        return get_abstractdataset_issues(base, comparison,
                                          {missing, unknown, identical, range, missing_category, unknown_category});
      },
      "base_dataset"_a, "comparison_dataset"_a, "search_for_missing_features"_a.none() = true,
      "search_for_unknown_features"_a.none() = true, "identical_feature_filter"_a.none() = nb::none(),
      "range_feature_filter"_a.none() = nb::none(), "missing_category_feature_filter"_a.none() = nb::none(),
      "unknown_category_feature_filter"_a.none() = nb::none(),
      "The data findings of two datasets, as a list of DataIssue records.");
  // Differs from the function above in taking pandas frames and two feature lists, since a bare
  // frame comes without declared categorical and continuous features. Both lists may be left out
  // and then arrive as None.
  module.def(
      "get_data_issues",
      [](nb::handle base, nb::handle comparison, nb::handle categorical, nb::handle continuous, nb::object missing,
         nb::object unknown, nb::object identical, nb::object range, nb::object missing_category,
         nb::object unknown_category) {
        return get_data_issues(base, comparison, categorical, continuous,
                               {missing, unknown, identical, range, missing_category, unknown_category});
      },
      "base_dataset"_a, "comparison_dataset"_a, "categorical_features"_a.none() = nb::none(),
      "continuous_features"_a.none() = nb::none(), "search_for_missing_features"_a.none() = true,
      "search_for_unknown_features"_a.none() = true, "identical_feature_filter"_a.none() = nb::none(),
      "range_feature_filter"_a.none() = nb::none(), "missing_category_feature_filter"_a.none() = nb::none(),
      "unknown_category_feature_filter"_a.none() = nb::none(),
      "The data findings of two pandas frames, as a list of DataIssue records.");
}

void bind_steps_and_pipelines(nb::module_& module) {
  module.doc() = "The data-issues steps and pipelines.";

  auto ordering = step_class<TestDataOrderingIssues>(
      module, "TestDataOrderingIssues", "Records whose first column exceeds their second column.", kPublic);
  // The kwargs parameter has no name in the lambda: extra keywords are accepted and dropped, so a
  // misspelt keyword raises no error as long as the required arguments are present. adataset and
  // orderings have no default but may be None.
  ordering.def(
      "__init__",
      [](nb::pointer_and_handle<TestDataOrderingIssues> self, nb::object adataset, nb::object orderings, nb::kwargs) {
        // Must be a named local. It is built before init and destroyed when the constructor
        // returns or throws, whereas an unnamed temporary would be gone before init starts.
        const NativeSetUp<TestDataOrderingIssues> set_up(self);
        TestDataOrderingIssues::init(self.h, adataset, orderings);
      },
      "adataset"_a.none(), "orderings"_a.none(), "kwargs"_a);
  def_execute(ordering, "Check every ordering pair and record the violating records.");

  auto missing =
      step_class<TestMissingIDIssues>(module, "TestMissingIDIssues", "Records without an id value.", kPublic);
  // Unlike the ordering step, this one needs just adataset; filter_ids and primary_ids default to
  // None and reach init in that form.
  missing.def(
      "__init__",
      [](nb::pointer_and_handle<TestMissingIDIssues> self, nb::object adataset, nb::object filter_ids,
         nb::object primary_ids, nb::kwargs) {
        const NativeSetUp<TestMissingIDIssues> set_up(self);
        TestMissingIDIssues::init(self.h, adataset, filter_ids, primary_ids);
      },
      "adataset"_a.none(), "filter_ids"_a.none() = nb::none(), "primary_ids"_a.none() = nb::none(), "kwargs"_a);
  def_execute(missing, "Check every kept id feature and record the records without a value.");

  auto duplicates = step_class<TestDataDuplicationIssues>(
      module, "TestDataDuplicationIssues", "Records that repeat other records over a set of columns.", kPublic);
  // The first parameter is called dataset here, not adataset as in the two steps above, so keyword
  // callers cannot use one spelling for the three checks.
  duplicates.def(
      "__init__",
      [](nb::pointer_and_handle<TestDataDuplicationIssues> self, nb::object dataset, nb::object subset,
         nb::object id_features, nb::kwargs) {
        const NativeSetUp<TestDataDuplicationIssues> set_up(self);
        TestDataDuplicationIssues::init(self.h, dataset, subset, id_features);
      },
      "dataset"_a.none(), "duplicate_features_subset"_a.none() = nb::none(), "id_features"_a.none() = nb::none(),
      "kwargs"_a);
  // Members of a group are treated alike: if rows 0, 2 and 5 repeat each other, the three of them
  // are recorded, not just the later two.
  def_execute(duplicates, "Record every member of each group of repeated records.");

  auto compare = step_class<TestDataIssuesStep>(
      module, "TestDataIssuesStep", "The data findings of a comparison dataset against a base dataset.", kPublic);
  // range_feature_filter is the last named parameter here, after the two category filters, while
  // the functions in `core` place it before them. Both datasets default to None, so the step can
  // be constructed without data.
  compare.def(
      "__init__",
      [](nb::pointer_and_handle<TestDataIssuesStep> self, nb::object exemplar, nb::object comparison,
         nb::object missing, nb::object unknown, nb::object identical, nb::object missing_category,
         nb::object unknown_category, nb::object range, nb::kwargs) {
        const NativeSetUp<TestDataIssuesStep> set_up(self);
        // Restores the field order of the option group: range, the eighth constructor parameter,
        // goes into the fourth field. Copying the parameter order instead would compile and hand
        // the range filter to a category check.
        TestDataIssuesStep::init(self.h, exemplar, comparison,
                                 {missing, unknown, identical, range, missing_category, unknown_category});
      },
      "exemplar_dataset"_a.none() = nb::none(), "comparison_dataset"_a.none() = nb::none(),
      "search_for_missing_features"_a.none() = true, "search_for_unknown_features"_a.none() = true,
      "identical_feature_filter"_a.none() = nb::none(), "missing_category_feature_filter"_a.none() = nb::none(),
      "unknown_category_feature_filter"_a.none() = nb::none(), "range_feature_filter"_a.none() = nb::none(),
      "kwargs"_a);
  // Calls the same function as `core.get_abstractdataset_issues` but follows the step's parameter
  // order. The sixth positional argument is the missing-category filter here and the range filter
  // there, so keywords are the clearer way to call either.
  compare.def_static(
      "get_dataset_issues",
      [](nb::handle base, nb::handle comparison, nb::object missing, nb::object unknown, nb::object identical,
         nb::object missing_category, nb::object unknown_category, nb::object range) {
        return get_abstractdataset_issues(base, comparison,
                                          {missing, unknown, identical, range, missing_category, unknown_category});
      },
      "base_dataset"_a, "comparison_dataset"_a, "search_for_missing_features"_a.none() = true,
      "search_for_unknown_features"_a.none() = true, "identical_feature_filter"_a.none() = nb::none(),
      "missing_category_feature_filter"_a.none() = nb::none(), "unknown_category_feature_filter"_a.none() = nb::none(),
      "range_feature_filter"_a.none() = nb::none(), "The data findings of two datasets.");
  def_execute(compare, "Compare the datasets and record issues, data issues, aggregates and the segment \"all\".");

  auto solo = native_class<IdentifySoloDatasetIssuesPipeline, Pipeline>(
      module, "IdentifySoloDatasetIssuesPipeline",
      "The single-dataset checks: ordering violations, missing record ids and duplicate records.");
  set_public_module(solo, kPublic);
  // Both pipelines of this module carry the type "data", so TYPE does not tell them apart.
  solo.attr("TYPE") = "data";
  // Here kwargs is named and passed on to init, unlike in the steps, where extra keywords are
  // dropped. adataset is the one required argument, though None is allowed for it.
  solo.def(
          "__init__",
          [](nb::pointer_and_handle<IdentifySoloDatasetIssuesPipeline> self, nb::object adataset, nb::object pipeline,
             nb::object store, nb::object filter_ids, nb::object orderings, nb::object subset, nb::object primary_ids,
             nb::kwargs kwargs) {
            const NativeSetUp<IdentifySoloDatasetIssuesPipeline> set_up(self);
            // The steps are not built in this lambda; init_steps is a separate method and keeps
            // steps that were already set.
            IdentifySoloDatasetIssuesPipeline::init(self.h, adataset, pipeline, store, filter_ids, orderings, subset,
                                                    primary_ids, kwargs);
          },
          "adataset"_a.none(), "pipeline"_a.none() = nb::none(), "store"_a.none() = nb::none(),
          "filter_ids"_a.none() = nb::none(), "orderings"_a.none() = nb::none(),
          "duplicate_features_subset"_a.none() = nb::none(), "primary_ids"_a.none() = nb::none(), "kwargs"_a)
      .def("init_steps", &IdentifySoloDatasetIssuesPipeline::init_steps,
           "Build the three checks unless steps were set.");
  restorable_pipeline(solo);

  auto pair = native_class<IdentifyDataIssuesPipeline, Pipeline>(
      module, "IdentifyDataIssuesPipeline", "The data findings of a comparison dataset against a base.");
  set_public_module(pair, kPublic);
  pair.attr("TYPE") = "data";
  // pipeline comes first and nothing is required, whereas the single-dataset pipeline starts with
  // a mandatory adataset. Positional calls are therefore not interchangeable between the two
  // classes.
  pair.def(
          "__init__",
          [](nb::pointer_and_handle<IdentifyDataIssuesPipeline> self, nb::object pipeline, nb::object datasets,
             nb::object store, nb::object filter_ids, nb::object missing, nb::object unknown, nb::object identical,
             nb::object missing_category, nb::object unknown_category, nb::object range, nb::kwargs kwargs) {
            const NativeSetUp<IdentifyDataIssuesPipeline> set_up(self);
            // The range filter again moves from last among the filters to the fourth field, in the
            // same way as in TestDataIssuesStep, and must stay in step with it.
            IdentifyDataIssuesPipeline::init(self.h, pipeline, datasets, store, filter_ids,
                                             {missing, unknown, identical, range, missing_category, unknown_category},
                                             kwargs);
          },
          "pipeline"_a.none() = nb::none(), "datasets"_a.none() = nb::none(), "store"_a.none() = nb::none(),
          "filter_ids"_a.none() = nb::none(), "search_for_missing_features"_a.none() = true,
          "search_for_unknown_features"_a.none() = true, "identical_feature_filter"_a.none() = nb::none(),
          "missing_category_feature_filter"_a.none() = nb::none(),
          "unknown_category_feature_filter"_a.none() = nb::none(), "range_feature_filter"_a.none() = nb::none(),
          "kwargs"_a)
      .def("init_steps", &IdentifyDataIssuesPipeline::init_steps, "Build the comparison step unless steps were set.");
  restorable_pipeline(pair);
}

}  // namespace

// Step and Pipeline have to be registered with nanobind before this runs, because the classes
// created here name them as bases.
void bind_core_pipelines_data_issues_pipeline(nb::module_& pipelines) {
  nb::module_ package = def_submodule(pipelines, "data_issues_pipeline");
  package.doc() = "The data-issues pipelines.";
  nb::module_ utils = def_submodule(package, "utils");
  bind_utils(utils);
  nb::module_ core = def_submodule(package, "core");
  bind_core(core);
  // Nested under the package of the same name, which gives the doubled path in kPublic.
  nb::module_ module = def_submodule(package, "data_issues_pipeline");
  bind_steps_and_pipelines(module);
}

}  // namespace pellar::bindings::core_pipelines_data_issues_pipeline_bind
