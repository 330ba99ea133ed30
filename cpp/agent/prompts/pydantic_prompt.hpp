#pragma once

#include <string>
#include <string_view>

namespace pellar::agent::prompts {

// The user prompt of a code-fix run: the rules the model follows when it proposes a fix,
// completed with the import statements of the user's script.

std::string code_fix_user_prompt(std::string_view imports);

}  // namespace pellar::agent::prompts
