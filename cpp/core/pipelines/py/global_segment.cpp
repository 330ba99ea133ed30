/*
 * Keeps the "all" entries in a pipeline's store and builds the global segment from them.
 * record_global_segment first has ensure_global_segment_entries fill in what is absent, so its own
 * reads of mask and rule find an entry, and then passes the built segment to the pipeline.
 */
#include "core/pipelines/py/global_segment.hpp"

#include "common/py/conversions.hpp"
#include "common/py/import_cache.hpp"
#include "core/issues/py/issues.hpp"
#include "core/pipelines/py/pipeline.hpp"
#include "core/pipelines/py/pipeline_calls.hpp"

namespace pellar::core::pipelines::py {

bool ensure_global_segment_entries(nb::handle store) {
  if (!nb::hasattr(store, "segment_masks")) {
    set_store_entry(store, "segment_masks", nb::dict());
    set_store_entry(store, "segment_business_rules", nb::dict());
  }
  nb::object masks = store_entry(store, "segment_masks");
  // An existing "all" ends the call early, leaving its mask and rule untouched.
  if (common::py::truth(masks.attr("__contains__")("all"))) return false;
  masks["all"] = common::py::cached_module("numpy").attr("array")(nb::list());
  store_entry(store, "segment_business_rules")["all"] = "all";
  return true;
}

nb::object record_global_segment(nb::handle pipeline, nb::handle number_of_samples, GlobalSampleCount count) {
  nb::object store = store_of(pipeline);
  ensure_global_segment_entries(store);
  nb::object mask = store_entry(store, "segment_masks")["all"];
  issues::py::SegmentBuilder builder;
  builder.name = nb::str("all");
  builder.business_rule = store_entry(store, "segment_business_rules")["all"];
  builder.is_global = nb::bool_(true);
  // The order of the two assignments decides which count survives, as add_mask sets the count from
  // the mask. With 100 rows and a stored mask of 40 true entries, kDatasetCount gives 100 and
  // kStoredMaskCount gives 40; with the empty placeholder both give 100.
  if (count == GlobalSampleCount::kDatasetCount) {
    builder.add_mask(mask);
    builder.number_of_samples = nb::borrow(number_of_samples);
  } else {
    builder.number_of_samples = nb::borrow(number_of_samples);
    builder.add_mask(mask);
    // None is excluded before the length is taken, since it has none, and an empty text is not a
    // placeholder.
    const bool placeholder = !mask.is_none() && !PyUnicode_Check(mask.ptr()) && nb::len(mask) == 0;
    if (placeholder) builder.number_of_samples = nb::borrow(number_of_samples);
  }
  return PipelineCalls(pipeline).add_segment(builder.build());
}

}  // namespace pellar::core::pipelines::py
