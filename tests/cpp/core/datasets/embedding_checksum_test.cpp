/*
 * Checks that the embeddings checksum is the sum, over rows, of the MD5 number of the item, a bar
 * and the vector's text. One test rebuilds the sum by hand from the helper functions, and the
 * other shows that row order does not matter.
 */
#include "core/datasets/embedding_checksum.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pellar::core::datasets {
namespace {

// The result points into the given vector and copies nothing, so that vector must outlive it and
// must not be resized.
EmbeddingVector view(const std::vector<double>& values) {
  EmbeddingVector vector;
  vector.kind = EmbeddingVector::Kind::kFloat64;
  vector.data = values.data();
  vector.size = values.size();
  return vector;
}

TEST(EmbeddingsChecksum, SumsTheMd5OfEachItemAndVectorText) {
  const std::vector<double> first = {0.5, 1.0};
  const std::vector<double> second = {-2.0};
  EmbeddingVector texts;
  // This entry carries ready-made text and no data pointer; the expected sum uses the text exactly
  // as it stands.
  texts.text = "['a', 'b']";
  const std::vector<EmbeddingVector> vectors = {view(first), view(second), texts};
  const TableColumn items = TableColumn::own_int64("item", {7, 8, 9});
  std::string a;
  append_embedding_text(a, vectors[0]);
  std::string b;
  append_embedding_text(b, vectors[1]);
  const Uint128 expected = md5_number("7|" + a) + md5_number("8|" + b) + md5_number("9|['a', 'b']");
  EXPECT_EQ(embeddings_checksum(items, vectors), expected);
}

TEST(EmbeddingsChecksum, IsTheSameOverManyRowsInAnyOrder) {
  // Enough rows for several blocks of the parallel loop.
  constexpr std::size_t kRows = 5000;
  std::vector<std::vector<double>> values(kRows);
  std::vector<std::int64_t> ids(kRows);
  std::vector<std::int64_t> reversed_ids(kRows);
  for (std::size_t row = 0; row < kRows; ++row) {
    values[row] = {static_cast<double>(row) / 8.0, 1.0};
    ids[row] = static_cast<std::int64_t>(row);
    reversed_ids[kRows - 1 - row] = static_cast<std::int64_t>(row);
  }
  std::vector<EmbeddingVector> forward;
  std::vector<EmbeddingVector> backward;
  for (std::size_t row = 0; row < kRows; ++row) {
    forward.push_back(view(values[row]));
    // Ids and vectors are reversed together, so each id keeps its vector and the same row hashes
    // are added in another order. Reversing one alone would change the hashed texts.
    backward.push_back(view(values[kRows - 1 - row]));
  }
  const Uint128 sum = embeddings_checksum(TableColumn::own_int64("item", ids), forward);
  EXPECT_EQ(sum, embeddings_checksum(TableColumn::own_int64("item", reversed_ids), backward));
  // Rules out both sums being 0, which would satisfy the equality above.
  EXPECT_NE(sum, 0);
}

}  // namespace
}  // namespace pellar::core::datasets
