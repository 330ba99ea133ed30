#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::pipelines::py {

// The global segment "all" of the scan pipelines (data issues, expectation suites and
// fingerprints), shared by every step that records its results on the whole dataset.
//
// The pipeline's store keeps two mappings shared by all steps that work on it (or on a
// store that answers from it): `segment_masks` (label -> row mask) and
// `segment_business_rules` (label -> rule text). `record_global_segment`:
//   1. creates both mappings empty when the store has no `segment_masks`;
//   2. when "all" is not a label of `segment_masks`, maps it to an empty NumPy array (the
//      placeholder mask that stands for every row) and its rule to "all"; entries already
//      present are kept and used as they are;
//   3. builds the Segment named "all": business rule and mask from the two mappings,
//      global, no tags, raw and parent rules absent, total number of samples 0, and a
//      number of samples chosen by `count` (below);
//   4. hands it to `pipeline.add_segment`, which merges it into a held segment of the same
//      rule, so a run holds one segment "all"; answers what `add_segment` answers.
//
// Sample counts:
//   - kDatasetCount: always `number_of_samples`, whatever the mask (the data-issues steps).
//   - kStoredMaskCount: the stored mask's count of true entries, except that the empty
//     placeholder mask (no entries) stands for every row and so carries
//     `number_of_samples` (the expectation-suite and fingerprint steps).
enum class GlobalSampleCount { kDatasetCount, kStoredMaskCount };

/// Makes sure the store of `pipeline` holds the "all" entries, then builds and records
/// the global segment "all" (see above). `number_of_samples` is the examined dataset's
/// number of rows, as a Python object.
nb::object record_global_segment(nb::handle pipeline, nb::handle number_of_samples, GlobalSampleCount count);

/// Steps 1 and 2 alone: the store's "all" entries, created when missing. Answers whether
/// the entry "all" was created by this call.
bool ensure_global_segment_entries(nb::handle store);

}  // namespace pellar::core::pipelines::py
