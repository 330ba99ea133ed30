#include "core/datasets/row_checksum.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/value_text.hpp"
#include "core/datasets/numpy_scalars.hpp"

namespace pellar::core::datasets {

using common::append_float_text;
using common::append_int_text;
using common::append_uint_text;
using common::append_bool_text;
using common::append_timestamp_text;
namespace {

constexpr std::int64_t kNaT = INT64_MIN;
constexpr std::int64_t kRowsPerThreadMinimum = 4096;

template <typename T>
T load(const ColumnView& column, std::int64_t row) {
  T value;
  std::memcpy(&value, column.data + row * column.stride, sizeof(T));
  return value;
}

std::int64_t signed_value(const ColumnView& column, std::int64_t row) {
  switch (column.itemsize) {
    case 1: return load<std::int8_t>(column, row);
    case 2: return load<std::int16_t>(column, row);
    case 4: return load<std::int32_t>(column, row);
    default: return load<std::int64_t>(column, row);
  }
}

std::uint64_t unsigned_value(const ColumnView& column, std::int64_t row) {
  switch (column.itemsize) {
    case 1: return load<std::uint8_t>(column, row);
    case 2: return load<std::uint16_t>(column, row);
    case 4: return load<std::uint32_t>(column, row);
    default: return load<std::uint64_t>(column, row);
  }
}

double float_value(const ColumnView& column, std::int64_t row) {
  switch (column.itemsize) {
    case 2: return half_to_double(load<std::uint16_t>(column, row));
    case 4: return static_cast<double>(load<float>(column, row));
    default: return load<double>(column, row);
  }
}

void append_value(std::string& out, const ColumnView& column, Presentation presentation, std::int64_t row) {
  switch (column.kind) {
    case StorageKind::kSigned:
      if (presentation == Presentation::kAsFloat) {
        append_float_text(out, static_cast<double>(signed_value(column, row)));
      } else {
        append_int_text(out, signed_value(column, row));
      }
      return;
    case StorageKind::kUnsigned:
      if (presentation == Presentation::kAsFloat) {
        append_float_text(out, static_cast<double>(unsigned_value(column, row)));
      } else {
        append_uint_text(out, unsigned_value(column, row));
      }
      return;
    case StorageKind::kFloat:
      append_float_text(out, float_value(column, row));
      return;
    case StorageKind::kBool:
      append_bool_text(out, load<std::uint8_t>(column, row) != 0);
      return;
    case StorageKind::kTimestamp: {
      const auto count = load<std::int64_t>(column, row);
      if (count == kNaT) {
        out += "NaT";
      } else {
        append_timestamp_text(out, count, column.nanoseconds_per_unit);
      }
      return;
    }
    case StorageKind::kText:
      out += (*column.texts)[static_cast<std::size_t>(row)];
      return;
  }
}

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct DigestDeleter {
  void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

class Md5 {
 public:
  Md5() : md_(EVP_MD_fetch(nullptr, "MD5", nullptr)), context_(EVP_MD_CTX_new()) {
    if (!md_ || !context_) throw std::runtime_error("MD5 is not available from the crypto library");
  }

  Uint128 number(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(context_.get(), md_.get(), nullptr) != 1 ||
        EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context_.get(), digest, &length) != 1 || length != 16) {
      throw std::runtime_error("MD5 digest failed");
    }
    Uint128 value = 0;
    for (unsigned i = 0; i < 16; ++i) value = (value << 8) | digest[i];
    return value;
  }

 private:
  std::unique_ptr<EVP_MD, DigestDeleter> md_;
  std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context_;
};

Uint128 checksum_range(std::span<const ColumnView> columns, Presentation presentation, std::int64_t begin,
                       std::int64_t end) {
  Md5 md5;
  std::string text;
  Uint128 sum = 0;
  for (std::int64_t row = begin; row < end; ++row) {
    text.clear();
    append_row_text(text, columns, presentation, row);
    sum += md5.number(text);
  }
  return sum;
}

}  // namespace

Presentation common_presentation(std::span<const ColumnView> columns) {
  bool any_float = false;
  bool any_signed = false;
  bool any_uint64 = false;
  for (const ColumnView& column : columns) {
    switch (column.kind) {
      case StorageKind::kFloat: any_float = true; break;
      case StorageKind::kSigned: any_signed = true; break;
      case StorageKind::kUnsigned: any_uint64 = any_uint64 || column.itemsize == 8; break;
      default: return Presentation::kOwn;
    }
  }
  if (any_float || (any_signed && any_uint64)) return Presentation::kAsFloat;
  return Presentation::kOwn;
}

void append_row_text(std::string& out, std::span<const ColumnView> columns, Presentation presentation,
                     std::int64_t row) {
  bool first = true;
  for (const ColumnView& column : columns) {
    if (!first) out.push_back('|');
    first = false;
    append_value(out, column, presentation, row);
  }
}

Uint128 md5_number(std::string_view bytes) {
  Md5 md5;
  return md5.number(bytes);
}

struct Md5Numbers::State {
  Md5 md5;
};

Md5Numbers::Md5Numbers() : state_(std::make_unique<State>()) {}
Md5Numbers::~Md5Numbers() = default;
Uint128 Md5Numbers::number(std::string_view bytes) { return state_->md5.number(bytes); }

Uint128 frame_checksum(std::span<const ColumnView> columns, std::int64_t rows, unsigned threads) {
  if (rows <= 0) return 0;
  const Presentation presentation = common_presentation(columns);
  const std::int64_t wanted = std::max<std::int64_t>(1, rows / kRowsPerThreadMinimum);
  const auto workers = static_cast<unsigned>(std::min<std::int64_t>(std::max(1U, threads), wanted));
  if (workers == 1) return checksum_range(columns, presentation, 0, rows);

  std::vector<Uint128> sums(workers, 0);
  std::vector<std::exception_ptr> errors(workers);
  std::vector<std::thread> pool;
  pool.reserve(workers);
  const std::int64_t chunk = (rows + workers - 1) / workers;
  for (unsigned worker = 0; worker < workers; ++worker) {
    const std::int64_t begin = std::min(rows, chunk * worker);
    const std::int64_t end = std::min(rows, begin + chunk);
    pool.emplace_back([&, worker, begin, end] {
      try {
        sums[worker] = checksum_range(columns, presentation, begin, end);
      } catch (...) {
        errors[worker] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
  Uint128 total = 0;
  for (Uint128 sum : sums) total += sum;
  return total;
}

std::string to_hex(Uint128 value) {
  if (value == 0) return "0";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  while (value != 0) {
    text.push_back(kDigits[static_cast<unsigned>(value & 0xf)]);
    value >>= 4;
  }
  std::reverse(text.begin(), text.end());
  return text;
}

void append_cell_text(std::string& out, const ColumnView& column, Presentation presentation, std::int64_t row) {
  append_value(out, column, presentation, row);
}

}  // namespace pellar::core::datasets
