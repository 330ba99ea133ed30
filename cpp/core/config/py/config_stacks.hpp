#pragma once

#include "common/py/nb.hpp"

namespace pellar::core::config::py {

// The library's configuration stack and pipeline context. The four process-wide
// structures are Python objects in the namespace of `pellar_navlet.core.config`
// (`_current_config`, `_current_pipeline_and_run_ids`, `_current_scan_names`,
// `_current_overriden_config`), touched only with the GIL held.

/// Keeps the module the binder made, which holds the four structures.
void keep_config_module(nb::handle module);
/// That module.
nb::object config_module();

/// One of the module's process-wide structures by name.
nb::object config_state(const char* name);

/// Reads a JSON configuration file (UTF-8, -16 or -32, as JSON allows) from a path.
nb::object read_config_document(nb::handle src);

/// `load_config(src)`: reads the file, pushes it for good and returns it.
nb::object load_config(nb::handle src);

/// `get_config()`: the current configuration or None.
nb::object get_config();

/// `clear_config()`: empties the configuration stack.
void clear_config();

/// `get_pipeline_details()`: the innermost `PipelineDetails` or None.
nb::object get_pipeline_details();

/// `get_function_config()`: {section: recorded arguments} of the innermost wrapped call, or None.
nb::object get_function_config();

/// `pellar_config(src)`: a block that makes a configuration file current while it runs.
/// On exit it removes its own entry (by identity) wherever it is on the stack, and ends
/// quietly when that entry is already gone.
class ConfigBlock {
 public:
  explicit ConfigBlock(nb::object src) : src_(std::move(src)) {}

  void enter();
  void exit(nb::args args);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object src_;
  nb::object document_;
};

/// `pellar_pipeline_details(pipeline_name, run_id=None)`: a block that makes a pipeline run
/// current; a missing run id becomes a fresh UUID4 on each entry.
class PipelineDetailsBlock {
 public:
  PipelineDetailsBlock(nb::object pipeline_name, nb::object run_id)
      : pipeline_name_(std::move(pipeline_name)), run_id_(std::move(run_id)) {}

  nb::object enter();
  void exit(nb::args args);

  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  nb::object pipeline_name_;
  nb::object run_id_;
};

}  // namespace pellar::core::config::py
