#include "engine/implementations/test_recommenders/repeat_source.hpp"

#include <algorithm>

namespace pellar::engine::implementations::test_recommenders {

std::optional<std::vector<std::size_t>> repeat_judged_columns(const std::vector<std::string>& columns, std::size_t rows,
                                                              bool library_slice,
                                                              const std::vector<SourceTable>& parents) {
  if (library_slice) return std::nullopt;
  std::vector<std::size_t> all(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) all[i] = i;
  if (parents.size() != 1 || parents.front().rows != rows) return all;
  const std::vector<std::string>& held = parents.front().columns;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (std::find(held.begin(), held.end(), columns[i]) != held.end()) kept.push_back(i);
  }
  return kept.empty() ? all : kept;
}

}  // namespace pellar::engine::implementations::test_recommenders
