#pragma once

#include <string>

#include "common/py/nb.hpp"

namespace pellar::agent::prompts::py {

// "Utilities for loading and rendering prompt templates from YAML files." A loader reads
// one packaged template file of `pellar_navlet.data.agent` once (agent key -> template
// type -> Jinja2 template text) and renders its templates with Jinja2, HTML autoescaping
// on, compiling the template anew at every render.
class PromptLoader {
 public:
  explicit PromptLoader(const std::string& filename);

  nb::object env;
  nb::object prompts;

  /// The template `template_type` of `agent_key` rendered with `variables`.
  nb::str render(const std::string& agent_key, const std::string& template_type, nb::handle variables) const;

  /// A type error unless `data` is a mapping of mappings.
  static void validate_structure(nb::handle data);

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// The packaged file `filename` of `pellar_navlet.data.agent` as text.
nb::str read_packaged_prompt_file(const std::string& filename);

}  // namespace pellar::agent::prompts::py
