#pragma once

#include <cstdint>
#include <string>

#include "common/py/nb.hpp"
#include "common/py/record_errors.hpp"

namespace pellar::agent::py {

/// A field of a mapping or of an object, or an invalid handle when it has none.
nb::object record_field(nb::handle value, const char* name);

/// The interpreter's repr of a value.
std::string repr_of(nb::handle value);

// The records of a code-fix run: its dependency record, one proposed fix, and the output
// record that the model fills in.

/// "A context container for managing code fixes and related metadata." Plain, unchecked.
class FullCodeContext {
 public:
  FullCodeContext(nb::object original_code, nb::object code_fix_regions, nb::object test_result_metadata,
                  nb::object dataset_metadata, nb::object code_scan_results)
      : original_code(std::move(original_code)),
        code_fix_regions(std::move(code_fix_regions)),
        test_result_metadata(std::move(test_result_metadata)),
        dataset_metadata(std::move(dataset_metadata)),
        code_scan_results(std::move(code_scan_results)) {}

  nb::object original_code;
  nb::object code_fix_regions;
  nb::object test_result_metadata;
  nb::object dataset_metadata;
  nb::object code_scan_results;

  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// One proposed fix: the dataset's object id, the replacement code, its description.
class SingleCodeFix {
 public:
  std::int64_t object_id = 0;
  std::string code_fix;
  std::string code_fix_description;

  /// The record from a mapping of its fields (or a record); `ValueError` naming each
  /// missing or mistyped field.
  static SingleCodeFix model_validate(nb::handle value);
  /// Checks the three fields of a mapping, naming each finding under `prefix`.
  static SingleCodeFix collect_fields(nb::handle value, common::py::RecordErrors& errors, const std::string& prefix);
  nb::dict model_dump() const;
  std::string repr() const;
  bool operator==(const SingleCodeFix& other) const = default;
};

/// "A data class representing the output of a code fix operation."
class CodeFixOutput {
 public:
  nb::list code_fixes;

  static CodeFixOutput model_validate(nb::handle value);
  /// The JSON Schema the model is given, as a mapping.
  static nb::object model_json_schema();
  nb::dict model_dump() const;
  std::string repr() const;
  int traverse(visitproc visit, void* arg) const;
  void clear();
};

}  // namespace pellar::agent::py
