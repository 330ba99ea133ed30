#pragma once

#include "common/py/nb.hpp"

namespace pellar::agent::prompts::py {

// Prompt texts: `Prompt` is a `str` whose text its kind's `_create_prompt` makes from the
// constructor's arguments; it is abstract (ABCMeta) and only its concrete kinds are made.
// `PydanticPrompt` is the code-fix user prompt. Both are Python classes made once, when
// the module is bound, since a native class cannot derive from `str`.

/// Makes `Prompt` and `PydanticPrompt` in `module`, named by their modules under the
/// package `public_module` ("prompt" and "pydantic_prompt").
void define_prompt_classes(nb::module_& module, const char* public_module);

/// A `PydanticPrompt` for a script's `imports`, made by the class `define_prompt_classes` made.
nb::object pydantic_prompt(nb::handle imports);

/// The text stored under `prompt_name` in the packaged `system_prompt.yml`, read afresh
/// at every call; any failure raises "Unable to open config" with the failure as cause.
nb::str get_prompt(const std::string& prompt_name);

}  // namespace pellar::agent::prompts::py
