#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pellar::common::py {

// The field errors of one validated record: collected while the fields are checked, then
// raised together as one `ValueError` that names every offending field.
class RecordErrors {
 public:
  void add(std::string field, std::string message) { errors_.emplace_back(std::move(field), std::move(message)); }
  bool empty() const { return errors_.empty(); }

  /// Throws `InvalidArgument` ("2 validation errors for State\nline_no\n  Field required...").
  void raise_if_any(const std::string& record_name) const;

 private:
  std::vector<std::pair<std::string, std::string>> errors_;
};

}  // namespace pellar::common::py
