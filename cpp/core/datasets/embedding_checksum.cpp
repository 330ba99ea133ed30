/*
 * Hashes each item with its vector and adds the results into one 128-bit number.
 * `embeddings_checksum` splits the rows into blocks, and each block writes its row texts through
 * `append_embedding_text` and keeps its own sum. Unsigned addition gives the same total whichever
 * block finishes first.
 */
#include "core/datasets/embedding_checksum.hpp"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "common/parallel.hpp"
#include "core/datasets/domain_checksums.hpp"

namespace pellar::core::datasets {

// `kind` must match the real element type of `data`, as the cast is unchecked; `size` counts
// elements, not bytes. For `kTexts` both are ignored.
void append_embedding_text(std::string& out, const EmbeddingVector& vector) {
  switch (vector.kind) {
    case EmbeddingVector::Kind::kFloat64:
      append_vector_text(out, std::span(static_cast<const double*>(vector.data), vector.size));
      break;
    case EmbeddingVector::Kind::kFloat32:
      append_vector_text(out, std::span(static_cast<const float*>(vector.data), vector.size));
      break;
    case EmbeddingVector::Kind::kInt64:
      append_vector_text(out, std::span(static_cast<const std::int64_t*>(vector.data), vector.size));
      break;
    case EmbeddingVector::Kind::kTexts:
      out += vector.text;
      break;
  }
}

Uint128 embeddings_checksum(const TableColumn& items, std::span<const EmbeddingVector> vectors) {
  // Rows beyond the shorter of the two inputs are left out.
  const std::size_t rows = std::min(static_cast<std::size_t>(items.rows()), vectors.size());
  const std::size_t threads = std::min<std::size_t>(common::usable_threads(), 8);
  Uint128 total = 0;
  // The shared helper joins its threads and carries a failure (a failed allocation) back to
  // the calling thread.
  std::mutex total_mutex;
  common::parallel_blocks(
      rows, 1024,
      [&](std::size_t begin, std::size_t end) {
        std::string row_text;
        Uint128 sum = 0;
        for (std::size_t row = begin; row < end; ++row) {
          // One string serves the whole block, so it must be emptied before each row.
          row_text.clear();
          append_cell_text(row_text, items, Presentation::kOwn, static_cast<std::int64_t>(row));
          row_text.push_back('|');
          append_embedding_text(row_text, vectors[row]);
          sum += md5_number(row_text);
        }
        // Locked once per block rather than per row, so threads seldom wait.
        const std::lock_guard<std::mutex> lock(total_mutex);
        total += sum;
      },
      threads);
  return total;
}

}  // namespace pellar::core::datasets
