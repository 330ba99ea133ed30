#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "core/datasets/row_checksum.hpp"
#include "core/datasets/table.hpp"

namespace pellar::core::datasets {

// The checksum of an embeddings dataset: the sum of the MD5 numbers of its rows, each row
// written as its item's text, "|" and the text of its embedding vector.

/// One embedding vector read in place (its buffer and element kind), or, for any other
/// vector, its whole text written beforehand.
struct EmbeddingVector {
  enum class Kind { kFloat64, kFloat32, kInt64, kTexts } kind = Kind::kTexts;
  const void* data = nullptr;
  std::size_t size = 0;
  std::string text;  // kTexts: the whole vector text
};

/// Appends the text of `vector` (see `append_vector_text`).
void append_embedding_text(std::string& out, const EmbeddingVector& vector);

/// The sum of the rows' MD5 numbers, `items` and `vectors` holding one entry per row; the
/// sum is the same in any order of rows, so the rows are read on up to eight threads.
Uint128 embeddings_checksum(const TableColumn& items, std::span<const EmbeddingVector> vectors);

}  // namespace pellar::core::datasets
