#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/py/nb.hpp"
#include "core/datasets/condition.hpp"
#include "core/datasets/condition_kernels.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets::py {

// Table columns of a dataset's frames for conditions, built on first use and kept: NumPy
// numeric and boolean columns as table columns over their buffers, object columns as
// pandas' factorised codes over their distinct values (kept as Python objects: a condition
// compares them with Python's own operators, which a column of texts cannot reproduce); any
// other column (categories, dates, nullable and text extension types) keeps its Series and
// is compared by pandas' own operators.

/// How a column is read.
struct ColumnEntry {
  enum class Form { kNumeric, kCodes, kSeries };
  Form form = Form::kSeries;
  TableColumn column;  // kNumeric: the values; kCodes: the int64 codes (-1 missing)
  std::int64_t rows = 0;
  nb::object series;   // the column as a Series
  nb::object owner;    // the array `column` borrows
  nb::object uniques;  // kCodes: the distinct values, in code order
};

/// The columns of one dataset (or one frame), keyed by frame and column name.
class ColumnStore {
 public:
  ColumnStore() = default;
  ColumnStore(const ColumnStore&) = delete;
  ColumnStore& operator=(const ColumnStore&) = delete;
  ColumnStore(ColumnStore&&) = default;
  ColumnStore& operator=(ColumnStore&&) = default;

  /// The entry of column `name` of `frame`; a missing column fails with pandas' KeyError.
  const ColumnEntry& column(nb::handle frame, const std::string& name);

  /// The entry of a Series kept by itself (a dataset's source target or prediction), kept.
  const ColumnEntry& series_column(nb::handle series);

  /// The entry of a Series that belongs to no frame (not kept).
  static ColumnEntry entry_of(nb::handle series);

  std::size_t size() const { return entries_.size(); }
  int traverse(visitproc visit, void* arg) const;
  void clear();

 private:
  struct Key {
    PyObject* frame;
    std::string name;
    bool operator==(const Key& other) const { return frame == other.frame && name == other.name; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  struct Slot {
    nb::object frame;  // keeps the keyed address valid
    ColumnEntry entry;
  };
  // Reads `series` into a new entry under `key`, keeping `owner` (whose address is in the key).
  const ColumnEntry& keep(Key key, nb::handle owner, nb::handle series);

  std::unordered_map<Key, std::unique_ptr<Slot>, KeyHash> entries_;
};

/// How a comparison with a missing cell joins the rest of a condition: unknown (a segment's
/// rule: neither the comparison nor its negation selects the row), or false (a data pattern
/// checked row by row: a row not known to meet a comparison does not meet it, so it meets the
/// comparison's negation).
enum class MissingComparisons { kUnknown, kFalse };

/// The row mask of `tree` over `frame`.
Mask evaluate_mask(ColumnStore& store, nb::handle frame, const ConditionTree& tree,
                   MissingComparisons missing = MissingComparisons::kUnknown);

/// `column op literal` over pandas' codes of an object column (`entry` of the codes form):
/// each distinct value compared once with Python's operators; a missing value leaves the
/// comparison unknown.
Mask compare_with_codes(const ColumnEntry& entry, CompareOp op, const Literal& literal);

/// The mask of one comparison of two columns given as Series (`left op right`).
Mask compare_series(nb::handle left, CompareOp op, nb::handle right);

/// A new one-dimensional NumPy bool array holding `mask`.
nb::object mask_to_numpy(const Mask& mask);

/// The bytes of a boolean NumPy array or Series (values that are not true count as 0).
Mask mask_from_python(nb::handle mask);

/// `query_eval(df, aquery)`: the mask of a condition (clauses joined by "and") as a NumPy
/// bool array.
nb::object query_eval(nb::handle df, nb::handle aquery);

}  // namespace pellar::core::datasets::py
