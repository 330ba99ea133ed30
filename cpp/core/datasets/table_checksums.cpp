#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/parallel.hpp"
#include "common/value_text.hpp"
#include "core/datasets/md5_lanes.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {
namespace {

// The rows a thread takes at a time. A block takes a few milliseconds, so the threads
// finish within about that of each other.
constexpr std::size_t kRowsPerBlock = 512;
// The rows whose texts are written side by side, a column at a time.
constexpr std::size_t kRowsAtOnce = 64;

void check_positions(std::span<const std::int64_t> positions, std::int64_t rows) {
  for (std::int64_t row : positions) {
    if (row < 0 || row >= rows) throw std::out_of_range("a row position outside the table");
  }
}

// The listed rows in ascending order, repeats kept. A checksum adds one number per listed
// row, so their order is free: ascending, each column is read front to back rather than at
// random (a split's rows are shuffled, and a random read of each cell misses the cache).
std::vector<std::int64_t> ascending_rows(std::span<const std::int64_t> positions, std::int64_t rows) {
  check_positions(positions, rows);
  std::vector<std::int64_t> sorted;
  sorted.reserve(positions.size());
  if (positions.size() * 8 < static_cast<std::size_t>(rows)) {
    sorted.assign(positions.begin(), positions.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  std::vector<std::uint32_t> times(static_cast<std::size_t>(rows), 0);
  for (std::int64_t row : positions) ++times[static_cast<std::size_t>(row)];
  for (std::size_t row = 0; row < times.size(); ++row) {
    for (std::uint32_t k = 0; k < times[row]; ++k) sorted.push_back(static_cast<std::int64_t>(row));
  }
  return sorted;
}

// The text of one row, written in place at the end of a buffer that only grows (a row's
// cells are appended without a string's bookkeeping per character).
class RowText {
 public:
  void clear() { size_ = 0; }
  std::string_view view() const { return {buffer_.data(), size_}; }
  // Room for `more` further characters; the place to write them.
  char* room(std::size_t more) {
    if (size_ + more > buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, size_ + more + 64));
    return buffer_.data() + size_;
  }
  void grown_to(const char* end) { size_ = static_cast<std::size_t>(end - buffer_.data()); }
  void push(char c) {
    *room(1) = c;
    ++size_;
  }
  void append(std::string_view text) {
    std::memcpy(room(text.size()), text.data(), text.size());
    size_ += text.size();
  }

 private:
  std::string buffer_ = std::string(256, '\0');
  std::size_t size_ = 0;
};

// Appends the cell's text as `append_cell_text` writes it, the common kinds in place.
void put_cell_text(RowText& out, const TableColumn& column, Presentation presentation, std::int64_t row,
                   std::string& scratch) {
  if (!column.flagged(row)) {
    switch (column.type()) {
      case ColumnType::kFloat64:
        out.grown_to(common::write_float_text(out.room(common::kFloatTextSize), column.float64(row)));
        return;
      case ColumnType::kInt64:
        if (presentation != Presentation::kAsFloat && column.source_kind() != StorageKind::kUnsigned) {
          char* at = out.room(24);
          out.grown_to(std::to_chars(at, at + 24, column.int64(row)).ptr);
          return;
        }
        break;
      case ColumnType::kCategorical: {
        const std::int32_t entry = column.code(row);
        if (entry >= 0) out.append(column.dictionary()[static_cast<std::size_t>(entry)]);
        return;
      }
      default:
        break;
    }
  }
  scratch.clear();
  append_cell_text(scratch, column, presentation, row);
  out.append(scratch);
}

// One thread's hashing of rows: the texts of a few rows are written a column at a time, so
// that each column is read in runs rather than one cell per row among all the columns.
class RowHasher {
 public:
  RowHasher(std::span<const TableColumn* const> columns, Presentation presentation)
      : columns_(columns), presentation_(presentation), texts_(kRowsAtOnce), views_(kRowsAtOnce) {}

  // The sum of the MD5 numbers of the rows `rows` (ascending).
  Uint128 sum(std::span<const std::int64_t> rows) {
    Uint128 total = 0;
    for (std::size_t first = 0; first < rows.size(); first += kRowsAtOnce) {
      const std::span<const std::int64_t> here = rows.subspan(first, std::min(kRowsAtOnce, rows.size() - first));
      for (std::size_t k = 0; k < here.size(); ++k) texts_[k].clear();
      bool first_column = true;
      for (const TableColumn* column : columns_) {
        if (const double* floats = column->contiguous_float64()) {
          // Floats read in place (the most common column): the separator and the text
          // written into one reservation.
          for (std::size_t k = 0; k < here.size(); ++k) {
            char* at = texts_[k].room(common::kFloatTextSize + 1);
            if (!first_column) *at++ = '|';
            texts_[k].grown_to(common::write_float_text(at, floats[here[k]]));
          }
        } else {
          for (std::size_t k = 0; k < here.size(); ++k) {
            if (!first_column) texts_[k].push('|');
            put_cell_text(texts_[k], *column, presentation_, here[k], scratch_);
          }
        }
        first_column = false;
      }
      for (std::size_t k = 0; k < here.size(); ++k) views_[k] = texts_[k].view();
      total += md5_sum_of_views(std::span<const std::string_view>(views_.data(), here.size()));
    }
    return total;
  }

 private:
  std::span<const TableColumn* const> columns_;
  Presentation presentation_;
  std::vector<RowText> texts_;
  std::vector<std::string_view> views_;
  std::string scratch_;
};

std::vector<const TableColumn*> chosen_columns(const Table& table, std::span<const std::size_t> columns) {
  std::vector<const TableColumn*> chosen;
  chosen.reserve(columns.size());
  for (std::size_t index : columns) chosen.push_back(&table.column(index));
  return chosen;
}

// Runs `block(hasher, first_row, end_row, sums)` over the table's rows in blocks taken by
// each thread as it finishes one (so that a thread slowed by other work on the machine does
// not hold the others back), and adds up the `width` sums of every thread.
template <typename Block>
std::vector<Uint128> sums_over_blocks(const Table& table, std::span<const std::size_t> columns, std::size_t count,
                                      std::size_t width, const Block& block) {
  const Presentation presentation = common_presentation(table, columns);
  const std::vector<const TableColumn*> chosen = chosen_columns(table, columns);
  std::mutex total_lock;
  std::vector<Uint128> total(width, 0);
  const std::size_t blocks = (count + kRowsPerBlock - 1) / kRowsPerBlock;
  std::atomic<std::size_t> next_block{0};
  common::parallel_blocks(blocks, 1, [&](std::size_t, std::size_t) {
    RowHasher hasher(chosen, presentation);
    std::vector<Uint128> sums(width, 0);
    for (std::size_t b = next_block++; b < blocks; b = next_block++) {
      block(hasher, b * kRowsPerBlock, std::min(count, (b + 1) * kRowsPerBlock), sums);
    }
    std::lock_guard<std::mutex> hold(total_lock);
    for (std::size_t i = 0; i < width; ++i) total[i] += sums[i];
  });
  return total;
}

}  // namespace

Uint128 rows_checksum(const Table& table, std::span<const std::size_t> columns, std::span<const std::int64_t> listed,
                      bool all_rows) {
  const std::size_t count = all_rows ? static_cast<std::size_t>(table.rows()) : listed.size();
  if (count == 0) return 0;
  std::vector<std::int64_t> ascending;
  if (!all_rows) ascending = ascending_rows(listed, table.rows());
  return sums_over_blocks(
      table, columns, count, 1, [&](RowHasher& hasher, std::size_t first, std::size_t end, std::vector<Uint128>& sums) {
        if (!all_rows) {
          sums[0] += hasher.sum(std::span<const std::int64_t>(ascending).subspan(first, end - first));
          return;
        }
        std::int64_t rows[kRowsPerBlock];
        for (std::size_t i = first; i < end; ++i) rows[i - first] = static_cast<std::int64_t>(i);
        sums[0] += hasher.sum(std::span<const std::int64_t>(rows, end - first));
      })[0];
}

std::vector<Uint128> parts_checksums(const Table& table, std::span<const std::size_t> columns,
                                     std::span<const std::span<const std::int64_t>> parts) {
  // The part of each row (kNone: in none), where no row is listed twice.
  constexpr std::uint8_t kNone = 0xff;
  const auto rows = static_cast<std::size_t>(table.rows());
  std::vector<std::uint8_t> part_of;
  bool distinct = parts.size() < kNone;
  std::size_t listed = 0;
  for (std::span<const std::int64_t> part : parts) {
    check_positions(part, table.rows());
    listed += part.size();
  }
  if (distinct && listed > 0) {
    part_of.assign(rows, kNone);
    for (std::size_t p = 0; p < parts.size() && distinct; ++p) {
      for (std::int64_t row : parts[p]) {
        std::uint8_t& mark = part_of[static_cast<std::size_t>(row)];
        if (mark != kNone) {
          distinct = false;
          break;
        }
        mark = static_cast<std::uint8_t>(p);
      }
    }
  }
  if (!distinct) {
    std::vector<Uint128> sums;
    for (std::span<const std::int64_t> part : parts) sums.push_back(rows_checksum(table, columns, part, false));
    return sums;
  }
  if (listed == 0) return std::vector<Uint128>(parts.size(), 0);
  return sums_over_blocks(table, columns, rows, parts.size(),
                          [&](RowHasher& hasher, std::size_t first, std::size_t end, std::vector<Uint128>& sums) {
                            // The block's rows of each part in turn, ascending.
                            std::int64_t chosen[kRowsPerBlock];
                            for (std::size_t p = 0; p < parts.size(); ++p) {
                              std::size_t taken = 0;
                              for (std::size_t row = first; row < end; ++row) {
                                chosen[taken] = static_cast<std::int64_t>(row);
                                taken += part_of[row] == p ? 1 : 0;
                              }
                              if (taken > 0) sums[p] += hasher.sum(std::span<const std::int64_t>(chosen, taken));
                            }
                          });
}

}  // namespace pellar::core::datasets
