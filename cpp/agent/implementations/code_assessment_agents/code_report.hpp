#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pellar::agent::implementations::code_assessment_agents {

// The code-quality review: a six-section report that looping agents refine batch by
// batch over a script, one run per batch, the report travelling in the prompt.

/// The six sections of a report, in the order every reader walks them.
struct ReportField {
  const char* name;
  const char* description;  // the section's title
};
inline constexpr std::array<ReportField, 6> kReportFields = {{
    {"summary", "Summary"},
    {"immediate_fixes", "Immediate Fixes"},
    {"lineage_review", "Analysis of Lineage"},
    {"code_quality_and_maintain", "Code Quality and Maintainability"},
    {"model_and_analysis", "Assessment of Models"},
    {"efficiency", "Analysis of Performance and Optimization Opportunities"},
}};

/// The record's description, which its schema carries.
extern const char* const kCodeReportDoc;

/// The title a field's name makes: words capitalised, joined by blanks.
std::string field_title(std::string_view name);

/// The JSON schema of the report: six required text fields.
nlohmann::ordered_json code_report_schema();

/// One batch of a script with the 1-based numbers of its first and last lines.
struct LineBatch {
  std::string code;
  std::int64_t first;
  std::int64_t last;
};

/// The batches `batch_code` cuts, each with its line range.
std::vector<LineBatch> line_batches(std::string_view code, std::int64_t batch_size);

/// The prompt of one batch: the report so far, the batch's line range, its code and the
/// metadata of the states created on those lines.
std::string batch_prompt(const std::string& current_report, std::int64_t first_line, std::int64_t last_line,
                         const std::string& code, const std::string& metadata);

}  // namespace pellar::agent::implementations::code_assessment_agents
