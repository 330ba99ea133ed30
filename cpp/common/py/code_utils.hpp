#pragma once

#include <cstdint>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The stretch of source text that a code fix replaces: its text and its coordinates
// (lines from 1, columns in characters from 0). Immutable; equal when all five fields are
// equal, hashed by the coordinates.
class CodeFixRegion {
 public:
  CodeFixRegion(nb::str code, std::int64_t start_line, std::int64_t start_column, std::int64_t end_line,
                std::int64_t end_column)
      : code(std::move(code)),
        start_line(start_line),
        start_column(start_column),
        end_line(end_line),
        end_column(end_column) {}

  nb::str code;
  std::int64_t start_line;
  std::int64_t start_column;
  std::int64_t end_line;
  std::int64_t end_column;

  bool operator==(const CodeFixRegion& other) const;
  /// `==` from Python: NotImplemented for another type.
  nb::object equals(nb::handle other) const;
  Py_hash_t hash() const;
  nb::str repr() const;
};

/// The region of a syntax node of `source`: its printed source text, its lines, and its
/// columns converted from the parser's UTF-8 byte offsets to characters. `start_line`
/// replaces the node's own first line when given.
CodeFixRegion code_fix_region_from_node(nb::handle node, nb::handle source, nb::handle start_line);

nb::str apply_code_fix(nb::handle full_original_code, nb::handle code_fix, std::int64_t start_line,
                       std::int64_t start_column, std::int64_t end_line, std::int64_t end_column);

/// Every fix applied to the region under the same key. The two mappings must have the
/// same keys; regions equal in all five fields count once (the later key's fix).
nb::str apply_multiline_code_fix(nb::handle full_original_code, nb::handle code_fixes, nb::handle code_fix_regions);

/// (number of findings, errors text, warnings text) of pyflakes on `code_str`.
nb::tuple verify_code(nb::handle code_str);

}  // namespace pellar::common::py
