/*
 * Holds table columns in typed storage that is either borrowed from the caller or owned, and reads
 * their cells as validity, numbers, text or distinct counts. Factory functions set the type, the
 * row count, the data pointer and a record of the source's storage kind; missing flags, time zones
 * and coded numbers are attached afterwards and checked against those. Cell readers look at the
 * missing flag before the stored value, since a flagged cell's storage may hold anything. The
 * source kind matters late: it tells how 64-bit integers are to be read and whether several
 * columns share a float presentation.
 */
#include "core/datasets/table.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/value_text.hpp"

namespace pellar::core::datasets {

namespace {

// The smallest 64-bit integer marks a missing instant, as in NumPy, so it is never treated as a
// time.
constexpr std::int64_t kNaT = std::numeric_limits<std::int64_t>::min();

// Moves the values into a shared holder and points `data` at them. The pointer stays good when the
// column is moved or copied, because the vector itself does not move, and the untyped handle still
// destroys the right vector type.
template <typename T>
std::shared_ptr<void> own(std::vector<T> values, const void*& data) {
  auto holder = std::make_shared<std::vector<T>>(std::move(values));
  data = holder->data();
  return holder;
}

}  // namespace

// The values are not copied: the caller's buffer must outlive the column and its copies.
TableColumn TableColumn::borrowed(std::string name, ColumnType type, const void* values, std::int64_t rows,
                                  std::int64_t stride, StorageKind kind, int itemsize) {
  TableColumn column;
  column.name_ = std::move(name);
  column.type_ = type;
  column.rows_ = rows;
  column.data_ = values;
  column.stride_ = stride;
  column.set_source(kind, itemsize);
  return column;
}

TableColumn TableColumn::borrow_float64(std::string name, const double* values, std::int64_t rows,
                                        std::int64_t stride) {
  return borrowed(std::move(name), ColumnType::kFloat64, values, rows, stride, StorageKind::kFloat, 8);
}

TableColumn TableColumn::borrow_int64(std::string name, const std::int64_t* values, std::int64_t rows,
                                      std::int64_t stride) {
  return borrowed(std::move(name), ColumnType::kInt64, values, rows, stride, StorageKind::kSigned, 8);
}

TableColumn TableColumn::borrow_bool(std::string name, const std::uint8_t* values, std::int64_t rows,
                                     std::int64_t stride) {
  return borrowed(std::move(name), ColumnType::kBool, values, rows, stride, StorageKind::kBool, 1);
}

TableColumn TableColumn::borrow_datetime(std::string name, const std::int64_t* values, std::int64_t rows,
                                         std::int64_t stride) {
  TableColumn column = borrow_int64(std::move(name), values, rows, stride);
  column.type_ = ColumnType::kDateTime;
  // Recorded again because the integer factory has just marked the source as signed, which would
  // let instants take part in the float presentation.
  column.set_source(StorageKind::kTimestamp, 8);
  return column;
}

TableColumn TableColumn::own_float64(std::string name, std::vector<double> values) {
  TableColumn column;
  column.name_ = std::move(name);
  column.type_ = ColumnType::kFloat64;
  // The count is read before the values are moved away on the next line.
  column.rows_ = static_cast<std::int64_t>(values.size());
  column.owned_ = own(std::move(values), column.data_);
  column.set_source(StorageKind::kFloat, 8);
  return column;
}

TableColumn TableColumn::own_int64(std::string name, std::vector<std::int64_t> values) {
  TableColumn column;
  column.name_ = std::move(name);
  column.type_ = ColumnType::kInt64;
  column.rows_ = static_cast<std::int64_t>(values.size());
  column.owned_ = own(std::move(values), column.data_);
  column.set_source(StorageKind::kSigned, 8);
  return column;
}

TableColumn TableColumn::own_datetime(std::string name, std::vector<std::int64_t> values) {
  TableColumn column = own_int64(std::move(name), std::move(values));
  column.type_ = ColumnType::kDateTime;
  column.set_source(StorageKind::kTimestamp, 8);
  return column;
}

TableColumn TableColumn::categorical(std::string name, std::vector<std::int32_t> codes,
                                     std::vector<std::string> dictionary, std::vector<std::uint8_t> missing_entries) {
  if (!missing_entries.empty() && missing_entries.size() != dictionary.size()) {
    throw std::invalid_argument("one missing flag per dictionary entry is needed");
  }
  for (std::int32_t code : codes) {
    // Only the upper bound is checked, because a negative code is allowed and stands for a missing
    // cell.
    if (code >= static_cast<std::int64_t>(dictionary.size())) throw std::out_of_range("a code outside the dictionary");
  }
  TableColumn column;
  column.name_ = std::move(name);
  column.type_ = ColumnType::kCategorical;
  column.rows_ = static_cast<std::int64_t>(codes.size());
  column.codes_ = std::move(codes);
  column.dictionary_ = std::move(dictionary);
  column.missing_entries_ = std::move(missing_entries);
  column.set_source(StorageKind::kText, 0);
  return column;
}

void TableColumn::borrow_missing_flags(const std::uint8_t* flags, std::int64_t stride) {
  flags_ = flags;
  flags_stride_ = stride;
  // Owned flags from an earlier call are released only after the pointer has left them.
  owned_flags_.reset();
}

void TableColumn::own_missing_flags(std::vector<std::uint8_t> flags) {
  // The row count must already be set when flags are attached.
  if (static_cast<std::int64_t>(flags.size()) != rows_)
    throw std::invalid_argument("one missing flag per row is needed");
  owned_flags_ = std::make_shared<std::vector<std::uint8_t>>(std::move(flags));
  flags_ = owned_flags_->data();
  flags_stride_ = 1;
}

void TableColumn::set_zone(std::string name, std::vector<std::int32_t> offsets) {
  if (type_ != ColumnType::kDateTime) throw std::invalid_argument("only a date-time column has a time zone");
  // A single offset serves every row of a fixed zone; a zone whose offset changes over time needs
  // one for each row.
  if (offsets.size() != 1 && static_cast<std::int64_t>(offsets.size()) != rows_) {
    throw std::invalid_argument("one offset, or one per row, is needed");
  }
  zone_ = std::move(name);
  zone_offsets_ = std::move(offsets);
}

void TableColumn::set_coded_values(CodedValues values, std::vector<double> numbers) {
  // The numbers run parallel to the dictionary, so the dictionary has to be in place first.
  // Numbers passed with another kind are dropped below.
  if (values == CodedValues::kNumbers && numbers.size() != dictionary_.size()) {
    throw std::invalid_argument("one number per dictionary entry is needed");
  }
  coded_values_ = values;
  dictionary_numbers_ = values == CodedValues::kNumbers ? std::move(numbers) : std::vector<double>();
}

// Numbers the texts in order of first appearance: b, a, b gives the dictionary b, a and the codes
// 0, 1, 0. The lookup keys are views, so the caller's texts must stay alive during the call, while
// the dictionary gets its own copies.
TableColumn TableColumn::factorise(std::string name, std::span<const std::string_view> texts,
                                   std::span<const std::uint8_t> missing) {
  std::unordered_map<std::string_view, std::int32_t> seen;
  std::vector<std::int32_t> codes(texts.size());
  std::vector<std::string> dictionary;
  std::vector<std::uint8_t> missing_entries;
  for (std::size_t row = 0; row < texts.size(); ++row) {
    auto [entry, added] = seen.try_emplace(texts[row], static_cast<std::int32_t>(dictionary.size()));
    if (added) {
      dictionary.emplace_back(texts[row]);
      // An entry's missing flag comes from the row where its text first appears, and later rows
      // with that text share it.
      missing_entries.push_back(missing.empty() ? 0 : missing[row]);
    }
    codes[row] = entry->second;
  }
  return categorical(std::move(name), std::move(codes), std::move(dictionary), std::move(missing_entries));
}

// Builds a column of the given rows, in the given order and with repeats kept, that owns its cell
// values even when this one borrows them. The positions are not checked here, so they must lie
// within the column.
TableColumn TableColumn::taken(std::span<const std::int64_t> rows) const {
  TableColumn column;
  column.name_ = name_;
  column.type_ = type_;
  column.rows_ = static_cast<std::int64_t>(rows.size());
  // Without the source kind, unsigned 64-bit values kept as signed bits would read as negative
  // numbers in the new column.
  column.source_kind_ = source_kind_;
  column.source_itemsize_ = source_itemsize_;
  column.plain_texts_ = plain_texts_;
  column.coded_values_ = coded_values_;
  column.dictionary_numbers_ = dictionary_numbers_;
  column.zone_ = zone_;
  // The element type follows from what the reader returns, so one helper fills codes, numbers,
  // flags and offsets.
  auto gather = [&](auto read) {
    using T = decltype(read(std::int64_t{0}));
    std::vector<T> values(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) values[i] = read(rows[i]);
    return values;
  };
  switch (type_) {
    case ColumnType::kCategorical:
      column.codes_ = gather([this](std::int64_t row) { return codes_[static_cast<std::size_t>(row)]; });
      // The whole dictionary is carried over, even entries no taken row uses, so that the codes
      // keep their meaning.
      column.dictionary_ = dictionary_;
      column.missing_entries_ = missing_entries_;
      break;
    case ColumnType::kFloat64:
      column.owned_ = own(gather([this](std::int64_t row) { return float64(row); }), column.data_);
      break;
    case ColumnType::kBool:
      // Reads the stored byte rather than a bool, since a vector of bool has no array of elements
      // to point at.
      column.owned_ =
          own(gather([this](std::int64_t row) { return static_cast<const std::uint8_t*>(data_)[row * stride_]; }),
              column.data_);
      break;
    case ColumnType::kInt64:
    case ColumnType::kDateTime:
      column.owned_ = own(gather([this](std::int64_t row) { return int64(row); }), column.data_);
      break;
  }
  // The explicit return type gives a vector of bytes, as the flags need. This comes after the row
  // count is set, against which their number is checked.
  if (nullable()) column.own_missing_flags(gather([this](std::int64_t row) -> std::uint8_t { return flagged(row); }));
  // A single offset holds for however many rows are taken, whereas offsets held by row must be
  // gathered along with them.
  if (zone_offsets_.size() == 1) {
    column.zone_offsets_ = zone_offsets_;
  } else if (zoned()) {
    column.zone_offsets_ = gather([this](std::int64_t row) { return zone_offset(row); });
  }
  return column;
}

// A cell is missing when it is flagged or when its own type says so: NaN, the missing instant, a
// negative code, or a code whose dictionary entry is marked missing. Integers and booleans can be
// missing only by flag.
bool TableColumn::valid(std::int64_t row) const {
  if (flagged(row)) return false;
  switch (type_) {
    case ColumnType::kFloat64:
      return !std::isnan(float64(row));
    case ColumnType::kInt64:
    case ColumnType::kBool:
      return true;
    case ColumnType::kDateTime:
      return int64(row) != kNaT;
    case ColumnType::kCategorical: {
      const std::int32_t entry = code(row);
      // The sign is tested first, so a negative code never reaches the index.
      return entry >= 0 && (missing_entries_.empty() || missing_entries_[static_cast<std::size_t>(entry)] == 0);
    }
  }
  return true;
}

std::int64_t TableColumn::missing_count() const {
  std::int64_t count = 0;
  for (std::int64_t row = 0; row < rows_; ++row) count += valid(row) ? 0 : 1;
  return count;
}

// Gives NaN for missing cells and for categorical ones, whose codes are not values. Integers
// beyond 2^53 may be rounded, so distinct large ones can come out equal.
double TableColumn::number(std::int64_t row) const {
  if (flagged(row)) return NAN;
  switch (type_) {
    case ColumnType::kFloat64:
      return float64(row);
    case ColumnType::kInt64:
      // A widened unsigned 64-bit column keeps its values' bits.
      if (source_kind_ == StorageKind::kUnsigned && source_itemsize_ == 8) {
        // Stored bits that read as -1 are 18446744073709551615 here, and become about 1.8e19.
        return static_cast<double>(static_cast<std::uint64_t>(int64(row)));
      }
      return static_cast<double>(int64(row));
    case ColumnType::kBool:
      return boolean(row) ? 1.0 : 0.0;
    case ColumnType::kDateTime:
      // Converted plainly, the missing instant would become a huge negative number, about -9.2e18.
      return int64(row) == kNaT ? NAN : static_cast<double>(int64(row));
    case ColumnType::kCategorical:
      return NAN;
  }
  return NAN;
}

void Table::add(TableColumn column) {
  // The first column sets the row count, unless the table already has one other than 0, which that
  // column must then match.
  if (columns_.empty() && rows_ == 0) rows_ = column.rows();
  if (column.rows() != rows_) throw std::invalid_argument("every column of a table has the table's row count");
  columns_.push_back(std::move(column));
}

// Searches in column order, so of several columns with one name the first is found; -1 means none.
std::int64_t Table::find(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name() == name) return static_cast<std::int64_t>(i);
  }
  return -1;
}

// Chooses float when a float is present, or when signed integers meet unsigned 64-bit ones, since
// no 64-bit integer type holds both ranges. Signed with unsigned 32-bit stays as it is.
Presentation common_presentation(std::span<const std::pair<StorageKind, int>> sources) {
  bool any_float = false;
  bool any_signed = false;
  bool any_uint64 = false;
  for (const auto& [kind, itemsize] : sources) {
    switch (kind) {
      case StorageKind::kFloat:
        any_float = true;
        break;
      case StorageKind::kSigned:
        any_signed = true;
        break;
      case StorageKind::kUnsigned:
        any_uint64 = any_uint64 || itemsize == 8;
        break;
      default:
        // One boolean, timestamp or text source settles the matter, even after a float: such a row
        // has no common number type.
        return Presentation::kOwn;
    }
  }
  if (any_float || (any_signed && any_uint64)) return Presentation::kAsFloat;
  return Presentation::kOwn;
}

Presentation common_presentation(const Table& table, std::span<const std::size_t> columns) {
  std::vector<std::pair<StorageKind, int>> sources;
  sources.reserve(columns.size());
  for (std::size_t index : columns) {
    const TableColumn& column = table.column(index);
    // A nullable column's row holds each value as itself, as a column of objects does.
    if (column.nullable()) {
      // Passing the column as text makes the whole row keep its own values.
      sources.emplace_back(StorageKind::kText, 0);
    } else {
      sources.emplace_back(column.source_kind(), column.source_itemsize());
    }
  }
  return common_presentation(sources);
}

namespace {

// A UTC offset as Python writes it: "+01:00", "-03:30", "+05:30:07".
void append_offset_text(std::string& out, std::int32_t seconds) {
  out.push_back(seconds < 0 ? '-' : '+');
  // The sign is written first and the parts come from the magnitude, as division and remainder of
  // a negative number would give negative digits. For -12600 that is 12600 / 3600 = 3 and 210 % 60
  // = 30, so -03:30.
  const std::int32_t magnitude = seconds < 0 ? -seconds : seconds;
  auto two_digits = [&out](std::int32_t value) {
    out.push_back(static_cast<char>('0' + value / 10));
    out.push_back(static_cast<char>('0' + value % 10));
  };
  two_digits(magnitude / 3600);
  out.push_back(':');
  two_digits(magnitude / 60 % 60);
  if (magnitude % 60 != 0) {
    out.push_back(':');
    two_digits(magnitude % 60);
  }
}

}  // namespace

void append_cell_text(std::string& out, const TableColumn& column, Presentation presentation, std::int64_t row) {
  // The flag decides before the type does, so a flagged cell has the same text in every column.
  if (column.flagged(row)) {
    out += "<NA>";
    return;
  }
  switch (column.type()) {
    case ColumnType::kFloat64:
      common::append_float_text(out, column.float64(row));
      return;
    case ColumnType::kInt64: {
      const std::int64_t value = column.int64(row);
      const bool unsigned_source = column.source_kind() == StorageKind::kUnsigned;
      // Only integer columns change under the float presentation. The conversion starts from the
      // unsigned reading where the source was unsigned, so large values do not turn negative.
      if (presentation == Presentation::kAsFloat) {
        common::append_float_text(out, unsigned_source ? static_cast<double>(std::bit_cast<std::uint64_t>(value))
                                                       : static_cast<double>(value));
      } else if (unsigned_source) {
        common::append_uint_text(out, std::bit_cast<std::uint64_t>(value));
      } else {
        common::append_int_text(out, value);
      }
      return;
    }
    case ColumnType::kBool:
      common::append_bool_text(out, column.boolean(row));
      return;
    case ColumnType::kDateTime: {
      const std::int64_t value = column.int64(row);
      if (value == kNaT) {
        out += "NaT";
      } else if (column.zoned()) {
        const std::int32_t offset = column.zone_offset(row);
        // Shifts the stored nanoseconds to the local clock reading before the offset is written
        // behind it: an offset of 3600 seconds adds 3,600,000,000,000.
        common::append_timestamp_text(out, value + static_cast<std::int64_t>(offset) * 1'000'000'000);
        append_offset_text(out, offset);
      } else {
        common::append_timestamp_text(out, value);
      }
      return;
    }
    case ColumnType::kCategorical: {
      const std::int32_t entry = column.code(row);
      // A negative code adds no text at all, while an entry marked missing still writes its
      // dictionary text.
      if (entry >= 0) out += column.dictionary()[static_cast<std::size_t>(entry)];
      return;
    }
  }
}

// Counts distinct values with all flagged cells as one more value, and stops early once the limit
// is reached, except for booleans, which are read to the end and give at most 3 whatever the
// limit.
std::int64_t distinct_values_up_to(const TableColumn& column, std::int64_t limit) {
  const std::int64_t rows = column.rows();
  switch (column.type()) {
    case ColumnType::kFloat64: {
      std::unordered_set<std::uint64_t> seen;
      bool any_missing = false;
      for (std::int64_t row = 0; row < rows; ++row) {
        double value = column.float64(row);
        // NaN and flagged cells are counted once together, apart from the set, because NaN can
        // have many bit patterns.
        if (std::isnan(value) || column.flagged(row)) {
          any_missing = true;
        } else {
          // Values are compared by their bits, so -0.0 is first turned into 0.0 to keep the two
          // zeros from counting twice.
          if (value == 0.0) value = 0.0;
          seen.insert(std::bit_cast<std::uint64_t>(value));
        }
        if (static_cast<std::int64_t>(seen.size()) + (any_missing ? 1 : 0) >= limit) break;
      }
      return static_cast<std::int64_t>(seen.size()) + (any_missing ? 1 : 0);
    }
    case ColumnType::kInt64:
    case ColumnType::kDateTime: {
      // A flagged cell is the one missing value, apart from whatever its storage holds.
      std::unordered_set<std::int64_t> seen;
      std::int64_t missing = 0;
      for (std::int64_t row = 0; row < rows && static_cast<std::int64_t>(seen.size()) + missing < limit; ++row) {
        if (column.flagged(row)) {
          missing = 1;
        } else {
          seen.insert(column.int64(row));
        }
      }
      return static_cast<std::int64_t>(seen.size()) + missing;
    }
    case ColumnType::kBool: {
      // The slots stand for false, true and missing.
      bool values[3] = {false, false, false};
      for (std::int64_t row = 0; row < rows; ++row)
        values[column.flagged(row) ? 2 : (column.boolean(row) ? 1 : 0)] = true;
      return (values[0] ? 1 : 0) + (values[1] ? 1 : 0) + (values[2] ? 1 : 0);
    }
    case ColumnType::kCategorical: {
      std::unordered_set<std::int32_t> seen;
      for (std::int64_t row = 0; row < rows && static_cast<std::int64_t>(seen.size()) < limit; ++row) {
        const std::int32_t entry = column.code(row);
        const bool missing = entry < 0 || (!column.missing_entries().empty() &&
                                           column.missing_entries()[static_cast<std::size_t>(entry)]);
        // Negative codes and codes of missing entries all become -1, so they count as one value.
        seen.insert(missing ? -1 : entry);
      }
      return static_cast<std::int64_t>(seen.size());
    }
  }
  return 0;
}

// A missing cell counts as a value here: a column of 1 and NaN holds two, and one of 0, 1 and NaN
// holds three.
bool holds_two_values(const TableColumn& column) {
  // Counting stops at a third value.
  return distinct_values_up_to(column, 3) == 2;
}

}  // namespace pellar::core::datasets
