#include "core/snapshots/py/scan_frame.hpp"
#include "common/py/checked_objects.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/known_names.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/public_parts.hpp"
#include "common/py/python_errors.hpp"
#include "core/snapshots/py/abstract_scan.hpp"

namespace pellar::core::snapshots::py {

namespace {

// The public names a module holds (its export list may name one that was since removed).
std::vector<std::string> public_names(nb::handle module) {
  std::vector<std::string> names;
  nb::object held = nb::steal(PyObject_Dir(module.ptr()));
  if (!held.is_valid()) throw nb::python_error();
  for (nb::handle item : held) {
    std::string text = nb::cast<std::string>(nb::str(item));
    if (!text.starts_with("_")) names.push_back(std::move(text));
  }
  return names;
}

// The modules of the package that holds `dotted` (its parent), by name.
std::vector<std::string> sibling_modules(const std::string& dotted) {
  std::vector<std::string> names;
  const std::string parent = dotted.substr(0, dotted.rfind('.'));
  nb::object package = common::py::import_module(parent.c_str());
  nb::object path = nb::getattr(package, "__path__", nb::none());
  if (path.is_none()) return names;
  for (nb::handle info : common::py::cached_module("pkgutil").attr("iter_modules")(path)) {
    names.push_back(nb::cast<std::string>(info.attr("name")));
  }
  return names;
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

nb::object output_to_dataframe_triple(nb::handle output) { return result_frames(output[0], output[1], output[2]); }

nb::object run_pipeline_scan(nb::handle snapshot, const char* scan_type, const char* scan_function, RecordTaken taken,
                             const std::function<PipelineScanOutcome()>& work) {
  nb::dict scan_ref = common::py::new_dict();
  raise_scan_event("SCAN_STARTED", common::py::tuple_of(snapshot, scan_ref, scan_type_member(scan_type)));
  try {
    nb::object scan_record;
    if (taken == RecordTaken::kAtStart) scan_record = scan_ref["scan"];
    PipelineScanOutcome outcome = work();
    if (taken == RecordTaken::kBeforeFinish) scan_record = scan_ref["scan"];
    if (scan_function != nullptr) {
      raise_scan_event("SCAN_FINISHED", common::py::tuple_of(snapshot, scan_record, outcome.pipelines, scan_function));
    } else {
      raise_scan_event("SCAN_FINISHED", common::py::tuple_of(snapshot, scan_record, outcome.pipelines));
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

nb::object pipeline_output(nb::handle pipeline) {
  return common::py::tuple_of(pipeline.attr("get_segments")(), pipeline.attr("get_issues_output")(),
                              pipeline.attr("get_aggregate_issues")());
}

PipelineScanOutcome pipelines_outcome(nb::handle shown, std::initializer_list<nb::handle> pipelines) {
  PipelineScanOutcome outcome;
  for (nb::handle pipeline : pipelines) outcome.pipelines.append(pipeline);
  outcome.output = pipeline_output(shown);
  return outcome;
}

PipelineScanOutcome run_single_pipeline(nb::object pipeline) {
  pipeline.attr("run")();
  return pipelines_outcome(pipeline, {pipeline});
}

nb::object later_part(const char* module, const char* name, const char* subsystem) {
  const std::string where = std::string("(part of the ") + subsystem + ")";
  // Read where a user may have replaced it, without importing the public module; a part that
  // neither the loaded module nor the native one holds is imported (once: the module stays
  // loaded), or refused when it does not exist.
  const std::string path(module);
  nb::object found = common::py::loaded_part(path, name);
  if (found.is_valid()) return found;
  nb::object found_module = common::py::cached_module("sys").attr("modules").attr("get")(module);
  if (found_module.is_none()) {
    try {
      found_module = common::py::import_module(module);
    } catch (nb::python_error& error) {
      if (!error.matches(PyExc_ModuleNotFoundError)) throw;
      nb::object missing = nb::getattr(common::py::exception_value(error), "name", nb::none());
      if (missing.is_none() || nb::cast<std::string>(nb::str(missing)) != module) throw;
      throw common::InvalidArgument(
          common::unknown_names_message("module", {path.substr(path.rfind('.') + 1)}, sibling_modules(path),
                                        "in " + path.substr(0, path.rfind('.')) + " " + where, ""));
    }
  }
  if (nb::hasattr(found_module, name)) return found_module.attr(name);
  throw common::InvalidArgument(common::unknown_names_message("name", {name}, public_names(found_module),
                                                              std::string("in ") + module + " " + where, ""));
}

}  // namespace pellar::core::snapshots::py
