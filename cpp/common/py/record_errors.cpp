/*
 * Joins the collected field errors, in the order they were added, into one exception text; with
 * none collected it returns without throwing.
 */
#include "common/py/record_errors.hpp"

#include "common/errors.hpp"

namespace pellar::common::py {

void RecordErrors::raise_if_any(const std::string& record_name) const {
  if (errors_.empty()) return;
  std::string text =
      std::to_string(errors_.size()) + " validation error" + (errors_.size() > 1 ? "s" : "") + " for " + record_name;
  for (const auto& [field, message] : errors_) text += "\n" + field + "\n  " + message;
  throw InvalidArgument(text);
}

}  // namespace pellar::common::py
