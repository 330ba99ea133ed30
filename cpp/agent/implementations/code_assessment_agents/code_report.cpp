/*
 * Prepares the parts of a batch-by-batch code report: the schema of the answer, the line-numbered
 * pieces of the script and the prompt text for one piece. The schema is derived from
 * kReportFields, so a section added there reaches both its properties and its required list.
 * line_batches leaves the cutting to batch_code and works out the last line of each piece; its
 * results can supply the range and code that batch_prompt prints.
 */
#include "agent/implementations/code_assessment_agents/code_report.hpp"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "agent/implementations/code_assessment_agents/batch_code.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::implementations::code_assessment_agents {

const char* const kCodeReportDoc =
    "Model class representing the output for code assessment reports.\n"
    "\n"
    "This class defines the schema for comprehensive code review reports with\n"
    "various sections covering different aspects of the code analysis.\n"
    "\n"
    "Attributes:\n"
    "    summary: Overall summary of the code assessment.\n"
    "    immediate_fixes: List of urgent issues that need immediate attention.\n"
    "    lineage_review: Analysis of lineage.\n"
    "    code_quality_and_maintain: Evaluation of code quality and maintainability\n"
    "        aspects.\n"
    "    model_and_analysis: Assessment of models.\n"
    "    efficiency: Analysis of code performance and optimization opportunities.";

std::string field_title(std::string_view name) {
  std::string title(name);
  bool start = true;
  for (char& c : title) {
    if (c == '_') {
      c = ' ';
      start = true;
    } else if (start) {
      // toupper is undefined for most negative values, hence the unsigned char cast. The rest of a
      // word is left as it is: immediate_fixes becomes "Immediate Fixes".
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      start = false;
    }
  }
  return title;
}

nlohmann::ordered_json code_report_schema() {
  nlohmann::ordered_json properties = nlohmann::ordered_json::object();
  nlohmann::ordered_json required = nlohmann::ordered_json::array();
  for (const ReportField& field : kReportFields) {
    properties[field.name] = {
        {"description", field.description}, {"title", field_title(field.name)}, {"type", "string"}};
    required.push_back(field.name);
  }
  return {{"description", kCodeReportDoc},
          {"properties", properties},
          {"required", required},
          {"title", "CodeReportOutput"},
          {"type", "object"}};
}

std::vector<LineBatch> line_batches(std::string_view code, std::int64_t batch_size) {
  CodeBatches cut = batch_code(code, batch_size);
  std::vector<LineBatch> out;
  // Loops over batches, not line_numbers, which may end with a start that no piece uses.
  for (std::size_t i = 0; i < cut.batches.size(); ++i) {
    const std::string& text = cut.batches[i];
    std::int64_t first = cut.line_numbers[i];
    // Breaks stand between lines, so two breaks mean three lines; a piece that starts at 11 then
    // covers 11 to 13.
    std::int64_t lines = 1 + static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
    out.push_back(LineBatch{text, first, first + lines - 1});
  }
  return out;
}

// The blanks inside the literals are part of the prompt. Only the first line of code is shifted by
// them, while later lines keep their own indent.
std::string batch_prompt(const std::string& current_report, std::int64_t first_line, std::int64_t last_line,
                         const std::string& code, const std::string& metadata) {
  return common::str_cat("\n            Current Report: ", current_report,
                         "\n\n            Batch Line Numbers: ", first_line, " to ", last_line,
                         "\n\n            Code Snippet:\n            ", code,
                         "\n\n            Scan Results Metadata:\n            ", metadata, "\n            ");
}

}  // namespace pellar::agent::implementations::code_assessment_agents
