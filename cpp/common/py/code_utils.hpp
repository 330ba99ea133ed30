#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/py/nb.hpp"

namespace pellar::common::py {

// The stretch of source text that a code fix replaces: its text and its coordinates
// (lines from 1, columns in characters from 0), and the file of a user's module it lies in
// (None: the scanned script). Immutable; equal when all fields are equal, hashed by the
// coordinates.
class CodeFixRegion {
 public:
  CodeFixRegion(nb::str code, std::int64_t start_line, std::int64_t start_column, std::int64_t end_line,
                std::int64_t end_column, nb::object file = nb::none())
      : code(std::move(code)),
        start_line(start_line),
        start_column(start_column),
        end_line(end_line),
        end_column(end_column),
        file(std::move(file)) {}

  nb::str code;
  std::int64_t start_line;
  std::int64_t start_column;
  std::int64_t end_line;
  std::int64_t end_column;
  nb::object file;

  bool operator==(const CodeFixRegion& other) const;
  /// `==` from Python: NotImplemented for another type.
  nb::object equals(nb::handle other) const;
  Py_hash_t hash() const;
  nb::str repr() const;
};

/// The region of a syntax node of `source`: its printed source text, its lines, and its
/// columns converted from the parser's UTF-8 byte offsets to characters. `start_line`
/// replaces the node's own first line when given. A node of a user's module (its
/// `source_file`) is placed in that module's current text, and the region names the file.
CodeFixRegion code_fix_region_from_node(nb::handle node, nb::handle source, nb::handle start_line);

nb::str apply_code_fix(nb::handle full_original_code, nb::handle code_fix, std::int64_t start_line,
                       std::int64_t start_column, std::int64_t end_line, std::int64_t end_column);

/// Every fix applied to the region under the same key. The two mappings must have the
/// same keys; regions equal in all five fields count once (the later key's fix).
nb::str apply_multiline_code_fix(nb::handle full_original_code, nb::handle code_fixes, nb::handle code_fix_regions);

/// The names that the code of `region` of `code` (a text that parses) reads before anything
/// defines them, once each in the order first read.
std::vector<std::string> names_read_before_defined_in(nb::handle code, const CodeFixRegion& region);

/// `region` (of the statement `node`) stretched over the statements right after it in its
/// block that go on changing its dataset (`names`) in place, which make no new dataset of
/// their own: a fix must be able to reach the line that changed the data. The text is
/// `source`, or the region's module's current text.
CodeFixRegion region_with_in_place_changes(const CodeFixRegion& region, nb::handle node, nb::handle names,
                                           nb::handle source);

/// The current text of the user's module `path`, decoded as Python decodes source files.
nb::str module_source(nb::handle path);

/// The character column of UTF-8 byte offset `byte_offset` into line `line` (from 1) of `lines`.
std::int64_t char_column(nb::handle lines, std::int64_t line, std::int64_t byte_offset);

/// (number of findings, errors text, warnings text) of pyflakes on `code_str`.
nb::tuple verify_code(nb::handle code_str);

}  // namespace pellar::common::py
