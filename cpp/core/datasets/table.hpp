#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datasets/row_checksum.hpp"

namespace pellar::core::datasets {

// The native columns of one dataset, built once from the user's frame and read by the
// kernels. Numeric, boolean and date-time columns borrow the frame's buffers wherever their
// storage allows (a column in another numeric storage is widened into a buffer of its own);
// every other column is factorised into int32 codes over a dictionary of its values' texts.
// A table never calls into Python: whoever builds it keeps the borrowed buffers alive.

/// The value type of a table column.
enum class ColumnType { kFloat64, kInt64, kBool, kDateTime, kCategorical };

/// How the present values behind a categorical column's codes compare as the user's values
/// do: by their texts (every present value a text), by their numbers (every present value an
/// integer, truth value or float that a double holds exactly; 3, 3.0 and True == 1 compare
/// equal as numbers), or by neither (the caller then compares the values themselves).
enum class CodedValues { kOther, kTexts, kNumbers };

/// One column: typed values (borrowed or owned), explicit validity, and for categorical
/// columns the codes and the dictionary.
class TableColumn {
 public:
  /// A float64 column over `rows` doubles `stride` elements apart (NaN is missing).
  static TableColumn borrow_float64(std::string name, const double* values, std::int64_t rows, std::int64_t stride);
  /// An int64 column over borrowed values (missing only where flagged).
  static TableColumn borrow_int64(std::string name, const std::int64_t* values, std::int64_t rows, std::int64_t stride);
  /// A boolean column over borrowed bytes (0 false, anything else true; missing only where
  /// flagged).
  static TableColumn borrow_bool(std::string name, const std::uint8_t* values, std::int64_t rows, std::int64_t stride);
  /// A date-time column of nanoseconds since 1970 (INT64_MIN is missing).
  static TableColumn borrow_datetime(std::string name, const std::int64_t* values, std::int64_t rows,
                                     std::int64_t stride);
  /// The same kinds over values the column owns.
  static TableColumn own_float64(std::string name, std::vector<double> values);
  static TableColumn own_int64(std::string name, std::vector<std::int64_t> values);
  static TableColumn own_datetime(std::string name, std::vector<std::int64_t> values);
  /// A categorical column: `codes` index `dictionary`; a code of an entry flagged in
  /// `missing_entries` (or a negative code) is a missing value.
  static TableColumn categorical(std::string name, std::vector<std::int32_t> codes, std::vector<std::string> dictionary,
                                 std::vector<std::uint8_t> missing_entries);
  /// Factorises texts (in order of first appearance) into a categorical column.
  static TableColumn factorise(std::string name, std::span<const std::string_view> texts,
                               std::span<const std::uint8_t> missing = {});

  const std::string& name() const { return name_; }
  ColumnType type() const { return type_; }
  std::int64_t rows() const { return rows_; }

  /// How the values were stored before they reached the table (decides how a row of the
  /// source frame writes them: a widened int32 is still an integer, a float32 a float).
  StorageKind source_kind() const { return source_kind_; }
  int source_itemsize() const { return source_itemsize_; }
  void set_source(StorageKind kind, int itemsize) {
    source_kind_ = kind;
    source_itemsize_ = itemsize;
  }

  double float64(std::int64_t row) const { return static_cast<const double*>(data_)[row * stride_]; }
  std::int64_t int64(std::int64_t row) const { return static_cast<const std::int64_t*>(data_)[row * stride_]; }
  bool boolean(std::int64_t row) const { return static_cast<const std::uint8_t*>(data_)[row * stride_] != 0; }
  std::int32_t code(std::int64_t row) const { return codes_[static_cast<std::size_t>(row)]; }

  /// The buffer of a float64, int64, bool or date-time column and the step between its rows
  /// in elements, for kernels that keep them in registers over a loop.
  const void* data() const { return data_; }
  std::int64_t stride() const { return stride_; }

  /// The values of a float64 column without flags stored contiguously (read in place), else
  /// null. They live as long as the borrowed buffer, or as this column when it owns them.
  const double* contiguous_float64() const {
    return type_ == ColumnType::kFloat64 && stride_ == 1 && flags_ == nullptr ? static_cast<const double*>(data_)
                                                                              : nullptr;
  }
  /// Whether the column holds its values itself rather than borrowing a buffer.
  bool owns_values() const { return owned_ != nullptr || type_ == ColumnType::kCategorical; }

  /// The flags a masked array keeps beside its values (non-zero: the cell is missing), read
  /// `stride` bytes apart in place or held by the column. A column with flags is nullable: a
  /// flagged cell writes "<NA>", and a row writes each of its values with its own text.
  void borrow_missing_flags(const std::uint8_t* flags, std::int64_t stride);
  void own_missing_flags(std::vector<std::uint8_t> flags);
  bool nullable() const { return flags_ != nullptr; }
  /// Whether the cell at `row` is flagged missing (false for a column without flags).
  bool flagged(std::int64_t row) const { return flags_ != nullptr && flags_[row * flags_stride_] != 0; }

  /// The time zone of a date-time column of UTC instants: its name and each row's offset
  /// east of UTC in seconds (one offset when every row shares it), with which a cell writes
  /// its local time. Empty for a column without a zone.
  void set_zone(std::string name, std::vector<std::int32_t> offsets);
  const std::string& zone() const { return zone_; }
  bool zoned() const { return !zone_offsets_.empty(); }
  std::int32_t zone_offset(std::int64_t row) const {
    return zone_offsets_.size() == 1 ? zone_offsets_[0] : zone_offsets_[static_cast<std::size_t>(row)];
  }

  /// Whether the value at `row` is present.
  bool valid(std::int64_t row) const;
  /// Number of missing values.
  std::int64_t missing_count() const;
  /// The value as a double (booleans 0/1, date-times in nanoseconds, a widened unsigned
  /// 64-bit value as unsigned); NaN when missing or categorical.
  double number(std::int64_t row) const;

  /// Whether every present value of a categorical column was a Python text in an object
  /// column, each missing value written apart from every text (its counts then answer
  /// per text what the frame's own counts answer).
  bool plain_texts() const { return plain_texts_; }
  void set_plain_texts(bool plain) { plain_texts_ = plain; }

  /// How the values behind the codes compare (see `CodedValues`); a column of plain texts
  /// compares by its texts. `numbers` holds one value per dictionary entry (NaN for a
  /// missing entry) when the values compare as numbers.
  CodedValues coded_values() const { return plain_texts_ ? CodedValues::kTexts : coded_values_; }
  void set_coded_values(CodedValues values, std::vector<double> numbers = {});
  const std::vector<double>& dictionary_numbers() const { return dictionary_numbers_; }

  /// The values at `rows`, in that order, in a column of the same type and source that holds
  /// them itself.
  TableColumn taken(std::span<const std::int64_t> rows) const;

  const std::vector<std::int32_t>& codes() const { return codes_; }
  const std::vector<std::string>& dictionary() const { return dictionary_; }
  const std::vector<std::uint8_t>& missing_entries() const { return missing_entries_; }

 private:
  // A column over a buffer it does not own.
  static TableColumn borrowed(std::string name, ColumnType type, const void* values, std::int64_t rows,
                              std::int64_t stride, StorageKind kind, int itemsize);

  std::string name_;
  ColumnType type_ = ColumnType::kFloat64;
  std::int64_t rows_ = 0;
  const void* data_ = nullptr;
  std::int64_t stride_ = 1;
  std::shared_ptr<void> owned_;
  std::vector<std::int32_t> codes_;
  std::vector<std::string> dictionary_;
  std::vector<std::uint8_t> missing_entries_;
  StorageKind source_kind_ = StorageKind::kFloat;
  int source_itemsize_ = 8;
  const std::uint8_t* flags_ = nullptr;
  std::int64_t flags_stride_ = 1;
  std::shared_ptr<std::vector<std::uint8_t>> owned_flags_;
  std::string zone_;
  std::vector<std::int32_t> zone_offsets_;
  bool plain_texts_ = false;
  CodedValues coded_values_ = CodedValues::kOther;
  std::vector<double> dictionary_numbers_;
};

/// The columns of a dataset, all of one row count.
class Table {
 public:
  Table() = default;
  explicit Table(std::int64_t rows) : rows_(rows) {}

  std::int64_t rows() const { return rows_; }
  std::size_t size() const { return columns_.size(); }
  const TableColumn& column(std::size_t index) const { return columns_[index]; }
  const std::vector<TableColumn>& columns() const { return columns_; }

  /// Adds a column; its row count must be the table's.
  void add(TableColumn column);

  /// The position of the column `name`, or -1.
  std::int64_t find(std::string_view name) const;

 private:
  std::int64_t rows_ = 0;
  std::vector<TableColumn> columns_;
};

/// The common value kind of a row whose columns were stored as `sources` (storage kind and
/// item size each): all integers stay integers (unless a 64-bit unsigned column sits beside
/// a signed one), integers beside floats become floats, every other mix keeps each value's
/// own kind.
Presentation common_presentation(std::span<const std::pair<StorageKind, int>> sources);

/// The same over the columns `columns` of `table`.
Presentation common_presentation(const Table& table, std::span<const std::size_t> columns);

/// Appends the text of the value at `row` of `column`, as a row of that presentation writes it
/// (a time-zone aware date-time as its local time and offset, "+01:00").
void append_cell_text(std::string& out, const TableColumn& column, Presentation presentation, std::int64_t row);

/// The sum modulo 2^128 of the MD5 numbers of the rows `positions` (all rows when empty and
/// `all_rows`) over the columns `columns`, values joined by "|", on all cores.
Uint128 rows_checksum(const Table& table, std::span<const std::size_t> columns, std::span<const std::int64_t> positions,
                      bool all_rows);

/// The same for each of `parts` (lists of row positions, such as a dataset's splits) at once:
/// where no row is listed twice, one pass over the rows in their order; otherwise one sum
/// after the other.
std::vector<Uint128> parts_checksums(const Table& table, std::span<const std::size_t> columns,
                                     std::span<const std::span<const std::int64_t>> parts);

/// The number of distinct values of a column, counting no further than `limit` (missing
/// values count as one value, 0.0 and -0.0 as one).
std::int64_t distinct_values_up_to(const TableColumn& column, std::int64_t limit);

/// Whether a column counts as two-valued when a measure is picked for it: it holds exactly
/// two distinct values, a missing value counting as one more (as a dataset's categories count).
bool holds_two_values(const TableColumn& column);

}  // namespace pellar::core::datasets
