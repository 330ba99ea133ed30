#include "core/pipelines/py/eda_pipeline.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/conversions.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/held_objects.hpp"
#include "common/py/import_cache.hpp"
#include "core/algorithms/py/eda_tree.hpp"
#include "core/measures/hellinger.hpp"
#include "core/pipelines/py/drift_pipelines.hpp"
#include "core/snapshots/py/scan_dataset.hpp"
#include "core/store/py/store.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {

nb::object pandas() { return common::py::cached_module("pandas"); }

bool empty_list(nb::handle value) { return value.is_none() || nb::len(value) == 0; }

// The sensitive features among `kinds`, each once, in the order of `features`.
nb::list members_of(nb::handle features, nb::handle kinds) {
  nb::list out;
  for (nb::handle feature : features) {
    if (common::py::sequence_contains(kinds, feature) && !common::py::sequence_contains(out, feature)) {
      out.append(feature);
    }
  }
  return out;
}

// A column becomes numeric when every value reads as a number; otherwise it stays as it was.
nb::object numeric_or_same(nb::handle column) {
  try {
    return pandas().attr("to_numeric")(column);
  } catch (const nb::python_error& error) {
    if (error.matches(PyExc_ValueError) || error.matches(PyExc_TypeError)) return nb::borrow(column);
    throw;
  }
}

// The tree's nodes and searches are made on several threads, whose freed memory the C
// library would otherwise keep in their arenas: given back once the tree is grown (before
// the summary's own work) and once it is gone.
void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

void GetEDASegmentsStep::init(nb::handle self, const EdaSettings& settings) {
  keep_settings(being_set_up<GetEDASegmentsStep>(self), settings);
}

void GetEDASegmentsStep::run(nb::handle self, nb::handle log, nb::handle pipeline) {
  nb::object store = store_of(pipeline);
  nb::object held = store_entry(store, "dataset");
  const snapshots::py::ScanDataset dataset(held);
  GetEDASegmentsStep& step = native<GetEDASegmentsStep>(self);
  if (empty_list(step.sensitive_features)) step.sensitive_features = dataset.measured_feature_names();
  nb::object features = step.sensitive_features;
  common::refuse_unknown_names("feature", common::py::texts_of(features),
                               common::py::texts_of(dataset.measured_feature_names()),
                               "in the sensitive_features of BiasEDAPipeline", "");
  nb::dict columns;
  for (nb::handle name : features) {
    // Nothing here or in the tree changes a column: each may share its values with the
    // dataset's frame, under an index of its own.
    nb::object values = pandas().attr("Series")(dataset.feature_to_read(name), "copy"_a = false);
    values.attr("index") = pandas().attr("RangeIndex")(nb::len(values));
    columns[name] = numeric_or_same(values);
  }
  // The frame takes the columns above without a copy.
  nb::object x = pandas().attr("DataFrame")(columns, "copy"_a = false);
  // Nor does anything change the target: the dataset keeps no stacked copy of it for the tree.
  nb::object y = dataset.target_to_read();
  nb::dict options;
  options["categorical"] = members_of(features, dataset.categorical_features());
  options["continuous"] = members_of(features, held.attr("continuous_features"));
  options["threshold"] = step.significance_threshold;
  options["distance_metric"] = step.distance_metric;
  options["min_samples"] = step.min_samples;
  log.attr("info")("Running target distribution segment analysis.");
  using algorithms::py::decisiontree::PellarEdaTree;
  nb::object tree;
  {
    // Only the tree's summary is kept: its significances are worked out as far as it needs.
    const algorithms::py::decisiontree::SummaryOnlySignificances summary_only;
    tree = nb::type<PellarEdaTree>()(x, y, **options);
  }
  // No one else reads the tree's columns, and the summary searches no node: the orders its
  // searches made of them go before the summary's own work.
  algorithms::py::decisiontree::as_recursive(tree).table().release_orders();
  release_freed_memory();
  log.attr("info")("Getting segments with differing target distributions.");
  // The tree is of the built-in class itself, so its summary is the native one; a flag that is
  // no boolean meets the bound operation's own argument check.
  bool merge = true;
  nb::object summary = nb::try_cast<bool>(step.simplify_segments, merge)
                           ? nb::cast<PellarEdaTree&>(tree).get_demographic_summary(merge)
                           : tree.attr("get_demographic_summary")(step.simplify_segments);
  set_store_entry(store, "eda_summary", summary);
  tree = nb::object();
  release_freed_memory();
}

void BiasEDAPipeline::init(nb::handle self, nb::object dataset, nb::object store, const EdaSettings& settings,
                           nb::object random_seed, nb::kwargs extras) {
  if (dataset.is_none()) throw common::InvalidArgument("A BiasEDAPipeline object needs a Dataset.");
  if (store.is_none()) store = core::store::py::new_store();
  set_store_entry(store, "dataset", dataset);
  common::py::cached_module("numpy").attr("random").attr("seed")(random_seed);
  BiasEDAPipeline& own = being_set_up<BiasEDAPipeline>(self);
  keep_settings(own, settings);
  const snapshots::py::ScanDataset readers(dataset);
  own.sensitive_features = empty_list(settings.sensitive_features)
                               ? readers.measured_feature_names()
                               : nb::object(common::py::as_list(settings.sensitive_features));
  if (!settings.distance_metric.is_none()) {
    if (!PyCallable_Check(settings.distance_metric.ptr())) {
      throw common::TypeMismatch(
          "The distance_metric of BiasEDAPipeline is a function of two samples, such as scipy.stats.ks_2samp or "
          "hellinger_distance of pellar_navlet.core.pipelines.eda_pipeline; got " +
          nb::cast<std::string>(nb::repr(settings.distance_metric)) + ".");
    }
    own.distance_metric = settings.distance_metric;
  } else if (readers.target_categorical()) {
    own.distance_metric = common::py::held_object(measures::kHellingerDistanceKey);
  } else {
    own.distance_metric = common::py::cached_module("scipy.stats").attr("ks_2samp");
  }
  nb::dict named;
  named["store"] = store;
  initialize_base(self, named, extras);
  Pipeline::add_tag(self, nb::str("Bias EDA pipeline"));
}

void BiasEDAPipeline::init_steps(nb::handle self) {
  const BiasEDAPipeline& own = native<BiasEDAPipeline>(self);
  nb::list steps;
  steps.append(nb::type<GetEDASegmentsStep>()(
      "sensitive_features"_a = own.sensitive_features, "distance_metric"_a = own.distance_metric,
      "significance_threshold"_a = own.significance_threshold, "min_samples"_a = own.min_samples,
      "simplify_segments"_a = own.simplify_segments));
  set_pipeline_field(self, &Pipeline::steps, steps);
}

nb::object BiasEDAPipeline::get_EDA_summary(nb::handle self) {
  nb::object summary = store_entry(store_of(self), "eda_summary").attr("copy")();
  if (!common::py::truth(summary.attr("columns").attr("__contains__")("segment_mask"))) return summary;
  nb::object numpy = common::py::cached_module("numpy");
  nb::object masks = summary["segment_mask"].attr("to_numpy")();
  nb::object copies = numpy.attr("empty")(nb::len(masks), "dtype"_a = "object");
  for (std::size_t k = 0; k < nb::len(masks); ++k) copies[nb::int_(k)] = numpy.attr("array")(masks[nb::int_(k)]);
  return summary.attr("assign")("segment_mask"_a = copies);
}

}  // namespace pellar::core::pipelines::py
