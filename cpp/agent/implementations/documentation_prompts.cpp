/*
 * Holds the fixed prompt texts and assembles the user prompts that go with them by joining
 * strings. The section table serves the notes stage: a caller looks a section up by name and
 * passes it with the code and the metadata to get that section's prompt, and the notes gathered
 * this way go as text into the final prompt. A separate pair of focus lists feeds a simpler prompt
 * made from the focus areas alone. The only state is the tables, each built once on first use.
 */
#include "agent/implementations/documentation_prompts.hpp"

#include "common/str_cat.hpp"

namespace pellar::agent::implementations {

// Ends with a colon and a newline because the section heading and its points follow in the user
// prompt that notes_prompt builds.
const char* const kNotesSystemPrompt =
    "\nYou are a meticulous data science assistant. Your task is to provide detailed documentaion notes for the users "
    "code for the sub-section detailed below.\n\nPlease make bullet points for your notes.\n\nBe as concise as "
    "possible while still being thorough.\n\nMake sure to only focus on the section requested below, other sections "
    "will be handled separately.\n\nMake no assumptions about external context, focus only on the code and metadata "
    "provided.\n\nPlease focus on the following section:\n";

const char* const kFinalSystemPrompt =
    "\nYou are a meticulous data science assistant. Your task is to provide documentaion for the users code using "
    "the notes generated previously.\n\nThe code has already been picked apart in great detail with notes written, it "
    "is attached only for context.\n\nPlease write documentation with the following sections:\n    - Technical Layer: "
    "Explanations of data transformations, table scrtuctures, code dependencies, job schedules, and model details.\n"
    "    - Business Layer: A 'plain-business English' explanations of what the code does, its inputs, and its output "
    "formats. Please leave a space in the report for the user to add the name of the data owner and key "
    "stakeholders.\n\n- Use a professional, friendly, and concise tone.\n- Return the content for each heading in "
    "markdown format in a bullet point list.\n- Provide only the requested documentation, avoid adding any extra "
    "information.\n- Remember to focus on the code provided and avoid making assumptions about external context.\n\n"
    "- Code will be provided for context, but please stick to the feedback already generated.\n- Feedback has been "
    "provided for the Technical, Busienss, and Governance Layers.\n";

const std::vector<DocumentationSection>& documentation_sections() {
  // Built on the first call and never freed, so the references and pointers handed out stay valid
  // until the process ends, even while other statics are destroyed. The names are lookup keys that
  // callers must spell exactly as here. The focus points carry their own leading dash.
  static const auto* table = new std::vector<DocumentationSection>{
      {"Technical",
       "Running Technical Query",
       "Documentation Section: Technical Layer",
       {"- Data transformations", "- Table structures", "- Code dependencies", "- Job schedules", "- Model details"}},
      {"Businesss",
       "Running Business Query",
       "Documentation Section: Business Layer",
       {"- Plain-English explanations of code functionality", "- Input and output formats (in business terms)",
        "- Business logic and rules (including key steps in processing)"}},
      {"Governance",
       "Running Governance Query",
       "Documentation Section: Governance Layer",
       {"- Potentially sensitive data (e.g. personal data)", "- Compliance considerations",
        "- Data retention policies"}},
  };
  return *table;
}

// Compares the whole name, case included, so "technical" finds nothing and gives null. A returned
// pointer refers into the permanent table and must not be freed.
const DocumentationSection* find_documentation_section(std::string_view name) {
  for (const DocumentationSection& section : documentation_sections()) {
    if (name == section.name) return &section;
  }
  return nullptr;
}

std::string notes_prompt(const DocumentationSection& section, const std::string& code, const std::string& metadata) {
  std::string prompt = common::str_cat("\n        ", section.heading, "\n\n        Focus on reviewing:\n");
  // Each point already starts with its dash, so only the indent and the line end are added here.
  for (const char* line : section.focus) prompt += common::str_cat("            ", line, "\n");
  prompt += common::str_cat("\n        Code:\n        ", code,
                            "\n\n        Metadata from key nodes in code scan:\n        ", metadata,
                            "\n\n        Remember to keep all comments on the topic stated above, multiple other "
                            "sections are being written so there is no need to comment on anything else.\n        ");
  return prompt;
}

std::string final_prompt(const std::string& code, const std::string& results,
                         const std::optional<std::string>& feedback) {
  std::string prompt =
      common::str_cat("\n        The full code for context:\n        ", code,
                      "\n\n        All of the restuts for each heading in dictionary format:\n        ", results, "\n");
  // Tests whether feedback was given, not whether it has text: an empty string still adds the
  // paragraph.
  if (feedback) {
    prompt += common::str_cat(
        "\n\n        The user has previosuly run this workflow and said they weren't happy with the output. They "
        "provided the following feedback on the documentation generated last time:\n        ",
        *feedback, "\n\n        Please update the documentation based on this feedback.\n");
  }
  // Both paths leave the prompt at the start of a line, so it ends with eight spaces with or
  // without feedback.
  return prompt + "        ";
}

const std::vector<std::string>& technical_documentation_focus() {
  // These points have no dash, unlike those of the section table; documentation_section_prompt
  // adds it.
  static const auto* focus = new std::vector<std::string>{"Data transformations", "Job schedules"};
  return *focus;
}

const std::vector<std::string>& business_documentation_focus() {
  static const auto* focus = new std::vector<std::string>{
      "High level summary of the pipeline.This should be few sentences summarizing what the code is aiming to do.Try "
      "to include the a few words on the inputs used and the outputs produced in business terms.",
      "Plain-English explanations of code functionality", "Business logic and rules"};
  return *focus;
}

// The two points of the technical list give one line with twelve spaces before "- Data
// transformations" and one with four before "- Job schedules". An empty list leaves the heading
// with nothing under it.
std::string documentation_section_prompt(const std::vector<std::string>& focus) {
  // The first point sits under the heading's indent, the others four columns in.
  std::string prompt = "\n        Focus on reviewing:\n";
  for (std::size_t i = 0; i < focus.size(); ++i) {
    prompt.append(i == 0 ? 12 : 4, ' ');
    prompt += "- " + focus[i] + "\n";
  }
  prompt +=
      "\n        Generate documentation for the above focus areas.\n\n"
      "        Remember to keep all comments on the areas stated above.\n        ";
  return prompt;
}

}  // namespace pellar::agent::implementations
