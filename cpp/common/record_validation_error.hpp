#pragma once

#include <string>
#include <vector>

#include "common/errors.hpp"

namespace pellar::common {

/// One failed rule of a record: where (field path from the record's root) and why.
struct ValidationIssue {
  std::vector<std::string> loc;
  std::string message;
};

// A record could not be built: every failing field of the input, reported together. It
// becomes the engine records' `ValidationError`, whose `errors` list each field's path and message.
class RecordValidationError : public Error {
 public:
  RecordValidationError(std::string title, std::vector<ValidationIssue> issues);

  /// The record's name, "RCAConfig" for instance.
  const std::string& title() const noexcept { return title_; }
  const std::vector<ValidationIssue>& issues() const noexcept { return issues_; }

 private:
  std::string title_;
  std::vector<ValidationIssue> issues_;
};

/// "a.b.c" for a path; the empty text for the record itself.
std::string format_loc(const std::vector<std::string>& loc);

}  // namespace pellar::common
