#pragma once

#include "common/py/nb.hpp"

namespace pellar::agent::py {

// The model and system prompt every LLM agent class sets itself up with, from the
// arguments of its constructor.

/// A text argument that was given: neither missing, None nor empty.
bool is_text_given(nb::handle value);

/// `self.get_model(api_key=..., model_name=..., settings={"temperature": ...})`, with the
/// class's default model name when none is given.
nb::object agent_model(nb::handle self, nb::handle api_key, nb::handle model_name, double temperature);

/// The given system prompt, or the packaged prompt `prompt_name` when none is given.
nb::object system_prompt_or(nb::handle system_prompt, const char* prompt_name);

}  // namespace pellar::agent::py
