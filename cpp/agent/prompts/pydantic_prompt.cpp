/*
 * Assembles the code-fix user prompt from two fixed texts, with a sentence listing the script's
 * imports between them when there are any.
 */
#include "agent/prompts/pydantic_prompt.hpp"

namespace pellar::agent::prompts {
namespace {

constexpr const char* kOpening =
    "\n"
    "The following code snippets (indexed by dataset id) produced datasets that resulted in a failed test as "
    "outlined in the test summary.\n"
    "\n"
    "Use the following rules to suggest a code fix.\n"
    "\n"
    "1. Fix only the issues shown in the test summary as having their root cause in the test and associated "
    "datasets.\n"
    "2. If you are unable to identify the root cause issue then consider all issues to have their root cause in "
    "the test and associated\n"
    "dataset.\n"
    "3. The suggested code fix should preserve the schema and integrity of any dataframe.\n"
    "4. Fix the issue at the original lines identified by the code snippet. Keep the code fix as specific the "
    "features (if any)\n"
    "associated with the issue as possible but under no circumstances violate the schema and integrity of any "
    "dataframes.\n"
    "\n"
    "Imports:\n";

// The two leading newlines end the import sentence and leave one blank line after it.
constexpr const char* kClosing =
    "\n"
    "\n"
    "Do not reinterpret the metadata; use the summaries exactly as written.\n"
    "\n"
    "Output the corrected Python code snippets and a short explanation explaining why the code was fixed.\n";

}  // namespace

std::string code_fix_user_prompt(std::string_view imports) {
  std::string text = kOpening;
  // With "import os" the line under "Imports:" reads "These are the packages imported in my
  // script: import os"; with empty imports the sentence is left out but the "Imports:" heading
  // from kOpening stays.
  if (!imports.empty()) {
    text += "These are the packages imported in my script: ";
    text += imports;
  }
  text += kClosing;
  return text;
}

}  // namespace pellar::agent::prompts
