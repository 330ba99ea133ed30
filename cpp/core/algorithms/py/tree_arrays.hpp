#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "core/algorithms/packed_rows.hpp"
#include "core/algorithms/py/segment_rows.hpp"
#include "core/algorithms/row_mask.hpp"
#include "core/algorithms/tree_columns.hpp"
#include "core/algorithms/trees/table_columns.hpp"
#include "core/datasets/py/frame_table.hpp"

namespace pellar::core::algorithms::py {

// NumPy arrays and values of the segment trees, made from native masks and columns.

struct ConvertedFrame;

/// A new read-only boolean array with one entry per row of `mask`'s frame.
nb::object bool_array(const RowMask& mask);
nb::object bool_array(const PackedRows& rows);

/// A new read-only int64 array holding `values`.
nb::object int64_array(std::span<const std::int64_t> values);

/// A new read-only float64 array holding `values`.
nb::object float64_array(std::span<const double> values);

/// The packed rows of `rows` (a segment `rule` of a tree over `frame`): the ones a tree over
/// the same conversion gave the same rule when it marks the same rows, else new ones, kept
/// for the trees after.
std::shared_ptr<const SegmentRows> shared_rows(const ConvertedFrame& frame, const std::string& rule,
                                               const RowMask& rows);

/// The boolean array of the shared rows above: one array per rule and rows.
nb::object shared_bool_array(const ConvertedFrame& frame, const std::string& rule, const RowMask& rows);

/// Every row of `frame` (`length` rows), one mask shared by the roots of the trees over it.
std::shared_ptr<const RowMask> every_row(const ConvertedFrame& frame, std::int64_t length);

/// The mask described by any array-like: the positions of its non-zero entries.
RowMask mask_from_object(nb::handle mask);

/// The rows of segments already read from trees over one converted frame, by rule: the trees
/// of a run that find the same segment share its packed rows and its one read-only array
/// instead of each making its own. Read and written with the GIL.
struct SharedMasks {
  std::unordered_map<std::string, std::shared_ptr<const SegmentRows>> by_rule;
  /// Every row of the frame, the rows of each tree's root.
  std::shared_ptr<const RowMask> every_row;
};

/// A frame converted once for the native search: its column names, native columns and
/// (made when first asked) its 2-D array. The codes of a column of objects follow its
/// values' ascending order.
struct ConvertedFrame {
  /// The frame's values as a 2-D array (rows, columns); read through `values_array()`.
  nb::object array;
  /// In place of `array`, the array made on first use (the native search never reads it),
  /// one for every copy: from `frame` when the conversion read a pandas frame (as its
  /// `to_numpy()` with date-times as their numbers), else from the native columns. The
  /// collector need not visit it: `frame` holds whatever objects it refers to.
  std::shared_ptr<nb::object> array_on_demand;
  nb::object frame;
  /// Whatever keeps alive the buffers the native columns read in place, beside `table`.
  nb::object column_major;
  std::vector<std::string> columns;
  TreeFrame native;
  /// The frame's columns as the dataset's table reads them (holding their buffers), and
  /// what reading them found; a column numbered by its Python values keeps them in
  /// `dictionaries[j]` (`code_of[j]` maps a value to its code).
  datasets::py::FrameTable table;
  struct TableCodes {
    /// Per column coded from its table column, the first row of each code; empty for a
    /// column numbered by its Python values and for the columns of a numeric frame.
    std::vector<std::optional<trees::CodedRows>> by_column;
    /// The columns read as numbers (date-times, nullable numbers), as the array holds them.
    std::vector<std::size_t> numbered;
  };
  std::shared_ptr<const TableCodes> coded;
  std::vector<std::vector<nb::object>> dictionaries;
  std::vector<nb::object> code_of;
  /// Per column of a frame's date-times, their zone (None when naive); an invalid object
  /// for every other column. Such a column is held as the numbers of its nanoseconds since
  /// 1970 in UTC (NaN for NaT), in `values_array()` and in `native` alike.
  std::vector<nb::object> date_zones;
  /// Shared by every copy of the conversion (the trees of one run).
  std::shared_ptr<SharedMasks> masks = std::make_shared<SharedMasks>();

  /// The frame's values as a 2-D array: `array`, made first when made on demand.
  const nb::object& values_array() const;
  /// The position of `name` in `columns`; ValueError ("'name' is not in list") when absent.
  std::size_t column_index(const std::string& name) const;
  /// The Python value behind a category key (a code, or a value) of column `j`.
  nb::object value_object(std::size_t j, double key) const;
  /// The key `value` has in column `j`, or NaN when no row can hold it.
  double key_of(std::size_t j, nb::handle value) const;
  /// Whether column `j` holds date-times (as numbers of nanoseconds).
  bool holds_dates(std::size_t j) const { return j < date_zones.size() && date_zones[j].is_valid(); }
  /// The date text of `nanoseconds` in column `j`'s zone, as pandas writes the instant
  /// ("2023-09-01 00:00:00", "2023-09-01 02:00:00+02:00"); a fraction is cut to whole
  /// nanoseconds below, so that the text bounds the same integer instants.
  std::string date_text(std::size_t j, double nanoseconds) const;

  int traverse(visitproc visit, void* arg) const;
  void clear();
};

/// Converts a frame (or array) once: its columns are read as the dataset's table reads them,
/// a pandas frame's date-time columns (and Python dates) as the numbers of their
/// nanoseconds, so that they are cut at thresholds, and its nullable numbers as floats.
ConvertedFrame convert_frame(nb::handle frame);

/// While one lives, `convert_frame` on its thread converts each frame object once: a later
/// conversion of the same object is a copy of the first, sharing its array, its columns and
/// its row orders (sorted once for all the trees made meanwhile). For a run that makes many trees
/// over frames it does not change while they grow.
class FrameConversionScope {
 public:
  FrameConversionScope();
  ~FrameConversionScope();
  FrameConversionScope(const FrameConversionScope&) = delete;
  FrameConversionScope& operator=(const FrameConversionScope&) = delete;

 private:
  friend ConvertedFrame convert_frame(nb::handle frame);
  friend bool adopt_conversion(nb::handle frame, ConvertedFrame conversion);
  FrameConversionScope* outer_ = nullptr;
  std::vector<std::pair<nb::object, ConvertedFrame>> frames_;
};

/// Makes `conversion` what `convert_frame(frame)` gives on this thread while the innermost
/// scope lives; false when no scope is open.
bool adopt_conversion(nb::handle frame, ConvertedFrame conversion);

/// Converts one 1-D array of column values (what a masked accessor returns).
ConvertedFrame convert_values(nb::handle values);

/// The plain text of a value in a rule or a log line: a text as it stands, True/False,
/// decimal integers, the shortest float text (single precision by its own digits), else str().
std::string plain_text(nb::handle value);

/// The name of a column as the trees know it and write it in their rules: its plain text
/// (the column 7 is the column "7").
nb::str column_key(nb::handle name);

/// A mapping keyed by columns' names (the `encoders` setting) keyed by their `column_key`s;
/// the mapping itself when every key is a text, and anything but a dict as it stands.
nb::object keyed_by_column_keys(nb::handle mapping);

/// The text of a value inside a listed log value: texts quoted as Python writes them.
std::string listed_text(nb::handle value);

/// A score as a double, or nothing when it is None (float() errors are raised).
bool score_value(nb::handle score, double& out);

}  // namespace pellar::core::algorithms::py
