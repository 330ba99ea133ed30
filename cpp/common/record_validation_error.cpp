/*
 * Builds the error's whole message up front from its title and issues, then keeps both for callers
 * to read.
 */
#include "common/record_validation_error.hpp"

#include <utility>

#include "common/str_cat.hpp"

namespace pellar::common {
namespace {

std::string describe(const std::string& title, const std::vector<ValidationIssue>& issues) {
  std::string text =
      str_cat(issues.size(), issues.size() == 1 ? " validation error for " : " validation errors for ", title);
  for (const ValidationIssue& issue : issues) {
    std::string where = format_loc(issue.loc);
    // An issue with an empty path is listed under the title instead.
    text += "\n" + (where.empty() ? title : where) + "\n  " + issue.message;
  }
  return text;
}

}  // namespace

// The base class is initialised first, so describe reads title and issues before they are moved
// into the members.
RecordValidationError::RecordValidationError(std::string title, std::vector<ValidationIssue> issues)
    : Error(describe(title, issues), ErrorKind::kRecordValidationError),
      title_(std::move(title)),
      issues_(std::move(issues)) {}

std::string format_loc(const std::vector<std::string>& loc) {
  std::string text;
  for (const std::string& part : loc) {
    if (!text.empty()) text += ".";
    text += part;
  }
  return text;
}

}  // namespace pellar::common
