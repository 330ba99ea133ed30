#pragma once

#include <functional>
#include <initializer_list>

#include "common/py/nb.hpp"

namespace pellar::core::snapshots::py {

// The frame every pipeline-based scan operation of a snapshot follows: the start event
// opens a scan row, the operation's work builds and runs its pipelines, the finish event
// stores what they found, and the caller gets three frames. A failure after the start
// event marks the scan row FAILED with its end time and reaches the caller unchanged.

/// `output_to_dataframe(output)`: the frames of an indexable triple of record lists.
nb::object output_to_dataframe_triple(nb::handle output);

/// What one pipeline scan's work hands back to the frame.
struct PipelineScanOutcome {
  nb::list pipelines;  // whose findings are stored, in run order
  nb::object output;   // (segments, issues, aggregates) record lists, read after the finish event
};

/// When the record is taken from the scan reference.
enum class RecordTaken { kAtStart, kBeforeFinish };

/// Runs `work` between the start and finish events of the scan type member `scan_type`
/// (a SnapshotScanType name); `scan_function` is the operation name given with the finish
/// event, or null for none. The frames come from the outcome's lists after the finish event.
nb::object run_pipeline_scan(nb::handle snapshot, const char* scan_type, const char* scan_function, RecordTaken taken,
                             const std::function<PipelineScanOutcome()>& work);

/// A class or function looked up at call time: from its public module when that is loaded
/// (where a user may have replaced it), else the native one. A module or name that does not
/// exist is refused (ValueError) with the names that do, saying which `subsystem` it
/// belongs to.
nb::object later_part(const char* module, const char* name, const char* subsystem);

/// A pipeline class of the pipelines package (`module` below it), as `later_part` finds it.
nb::object later_pipeline(const char* module, const char* name, const char* subsystem);

/// The result lists of `pipeline` (which has run), as one (segments, issues, aggregates) triple.
nb::object pipeline_output(nb::handle pipeline);

/// The outcome of `pipelines`, which have run: their findings stored in that order, and the
/// result lists of `shown`.
PipelineScanOutcome pipelines_outcome(nb::handle shown, std::initializer_list<nb::handle> pipelines);

/// Runs one pipeline; its outcome is that pipeline and its own result lists.
PipelineScanOutcome run_single_pipeline(nb::object pipeline);

}  // namespace pellar::core::snapshots::py
