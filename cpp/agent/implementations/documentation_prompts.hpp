#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::agent::implementations {

// The documentation agents' prompts: one notes run per documentation section (its heading
// and the points it reviews), then a final run that writes the documentation from the
// notes, with the user's feedback on the last documentation when there is some.

extern const char* const kNotesSystemPrompt;
extern const char* const kFinalSystemPrompt;

struct DocumentationSection {
  const char* name;
  const char* display;  // the line shown when its run starts
  const char* heading;
  std::vector<const char*> focus;
};

/// The sections in their order.
const std::vector<DocumentationSection>& documentation_sections();

/// The section called `name`, or null.
const DocumentationSection* find_documentation_section(std::string_view name);

/// The user prompt of a section's notes run over `code`, with the scan's metadata as printed.
std::string notes_prompt(const DocumentationSection& section, const std::string& code, const std::string& metadata);

/// The final prompt over `code` and the notes as printed, with the feedback part when
/// there is feedback.
std::string final_prompt(const std::string& code, const std::string& results,
                         const std::optional<std::string>& feedback);

/// The points the technical and the business documentation of a script review.
const std::vector<std::string>& technical_documentation_focus();
const std::vector<std::string>& business_documentation_focus();

/// The user prompt of a documentation run that reviews these focus areas.
std::string documentation_section_prompt(const std::vector<std::string>& focus);

}  // namespace pellar::agent::implementations
