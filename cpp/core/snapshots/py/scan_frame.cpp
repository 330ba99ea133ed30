#include "core/snapshots/py/scan_frame.hpp"

#include <string>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

namespace {

[[noreturn]] void refuse(const char* name, const char* subsystem) {
  throw common::NotSupported(std::string(name) + " is not available yet: it belongs to the " + subsystem +
                             ", which are not built yet");
}

// Marks the stored scan of `scan_ref` FAILED when there is one; the caller's own error
// stays the one that travels, even when recording the failure fails too.
void mark_failed(const nb::dict& scan_ref) {
  if (!scan_ref.contains("scan")) return;
  try {
    mark_scan_failed(scan_ref["scan"]);
  } catch (nb::python_error& marking) {
    marking.discard_as_unraisable("recording a failed scan");
  } catch (const std::exception&) {
    // The database error is secondary to the scan's own.
  }
}

}  // namespace

nb::object output_to_dataframe_triple(nb::handle output) {
  return result_frames(output[0], output[1], output[2]);
}

nb::object run_pipeline_scan(nb::handle snapshot, const char* scan_type, const char* scan_function,
                             RecordTaken taken, const std::function<PipelineScanOutcome()>& work) {
  nb::dict scan_ref;
  raise_scan_event("SCAN_STARTED", nb::make_tuple(snapshot, scan_ref, scan_type_member(scan_type)));
  try {
    nb::object scan_record;
    if (taken == RecordTaken::kAtStart) scan_record = scan_ref["scan"];
    PipelineScanOutcome outcome = work();
    if (taken == RecordTaken::kBeforeFinish) scan_record = scan_ref["scan"];
    if (scan_function != nullptr) {
      raise_scan_event("SCAN_FINISHED", nb::make_tuple(snapshot, scan_record, outcome.pipelines, scan_function));
    } else {
      raise_scan_event("SCAN_FINISHED", nb::make_tuple(snapshot, scan_record, outcome.pipelines));
    }
    return output_to_dataframe_triple(outcome.output);
  } catch (...) {
    mark_failed(scan_ref);
    throw;
  }
}

nb::object later_pipeline(const char* module, const char* name, const char* subsystem) {
  return later_part((std::string("pellar_navlet.core.pipelines.") + module).c_str(), name, subsystem);
}

PipelineScanOutcome run_single_pipeline(nb::object pipeline) {
  pipeline.attr("run")();
  PipelineScanOutcome outcome;
  outcome.pipelines.append(pipeline);
  outcome.output = nb::make_tuple(pipeline.attr("get_segments")(), pipeline.attr("get_issues_output")(),
                                  pipeline.attr("get_aggregate_issues")());
  return outcome;
}

bool is_stand_in(nb::handle obj) { return nb::hasattr(obj, "_stand_in_for"); }

nb::object later_part(const char* module, const char* name, const char* subsystem) {
  // A user or test may replace a part in its public module, which then is loaded; the module
  // is read, never imported, on this path. Until it is loaded, the part is the native one of
  // the mirroring native module. Only a part that neither holds is imported (once: the
  // module stays loaded), and one that does not exist is refused.
  const std::string path(module);
  nb::object modules = common::py::cached_module("sys").attr("modules");
  nb::object found;
  nb::object loaded = modules.attr("get")(path.c_str());
  if (!loaded.is_none()) {
    found = nb::getattr(loaded, name, nb::none());
  } else {
    const std::string package = "pellar_navlet.";
    nb::object native = path.rfind(package, 0) == 0
                            ? nb::object(modules.attr("get")(("pellar_navlet._native." + path.substr(package.size())).c_str()))
                            : nb::none();
    if (!native.is_none()) found = nb::getattr(native, name, nb::none());
    if (!found.is_valid() || found.is_none()) {
      try {
        found = nb::getattr(common::py::import_module(module), name, nb::none());
      } catch (nb::python_error& error) {
        if (!error.matches(PyExc_ImportError)) throw;
        refuse(name, subsystem);
      }
    }
  }
  if (found.is_none() || is_stand_in(found)) refuse(name, subsystem);
  return found;
}

}  // namespace pellar::core::snapshots::py
