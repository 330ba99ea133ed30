#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/tree_columns.hpp"

namespace pellar::core::algorithms::py {

// NumPy arrays and values of the segment trees, made from native masks and columns.

/// A new read-only boolean array with one entry per row of `mask`'s frame.
nb::object bool_array(const RowMask& mask);

/// A new read-only int64 array holding `values`.
nb::object int64_array(std::span<const std::int64_t> values);

/// The mask described by any array-like: the positions of its non-zero entries.
RowMask mask_from_object(nb::handle mask);

/// A frame converted once for the native search: its 2-D array, column names and native
/// columns. Columns of objects are dictionary-encoded: `dictionaries[j][code]` is the
/// Python value of a code (in ascending order) and `code_of[j]` maps a value to its code.
struct ConvertedFrame {
  nb::object array;
  std::vector<std::string> columns;
  TreeFrame native;
  std::vector<std::vector<nb::object>> dictionaries;
  std::vector<nb::object> code_of;

  /// The position of `name` in `columns`; ValueError ("'name' is not in list") when absent.
  std::size_t column_index(const std::string& name) const;
  /// The Python value behind a category key (a code, or a value) of column `j`.
  nb::object value_object(std::size_t j, double key) const;
  /// The key `value` has in column `j`, or NaN when no row can hold it.
  double key_of(std::size_t j, nb::handle value) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Converts a frame (or array) once through `to_numpy()`.
ConvertedFrame convert_frame(nb::handle frame);

/// While one lives, `convert_frame` on its thread converts each frame object once: a later
/// conversion of the same object is a copy of the first, sharing its array and its row
/// orders (sorted once for all the trees made meanwhile). For a run that makes many trees
/// over frames it does not change while they grow.
class FrameConversionScope {
 public:
  FrameConversionScope();
  ~FrameConversionScope();
  FrameConversionScope(const FrameConversionScope&) = delete;
  FrameConversionScope& operator=(const FrameConversionScope&) = delete;

 private:
  friend ConvertedFrame convert_frame(nb::handle frame);
  FrameConversionScope* outer_ = nullptr;
  std::vector<std::pair<nb::object, ConvertedFrame>> frames_;
};

/// Converts one 1-D array of column values (what a masked accessor returns).
ConvertedFrame convert_values(nb::handle values);

/// The plain text of a value in a rule or a log line: a text as it stands, True/False,
/// decimal integers, the shortest float text (single precision by its own digits), else str().
std::string plain_text(nb::handle value);

/// The text of a value inside a listed log value: texts quoted as Python writes them.
std::string listed_text(nb::handle value);

/// A score as a double, or nothing when it is None (float() errors are raised).
bool score_value(nb::handle score, double& out);

}  // namespace pellar::core::algorithms::py
