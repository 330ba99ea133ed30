/*
 * Finds a copy's source by a linear scan over three addresses, the first match winning.
 */
#include "engine/implementations/scanner/table_copies.hpp"

namespace pellar::engine::implementations::scanner {

std::size_t copied_from(const TableParts& copy, std::span<const TableParts> held) {
  // Checking the copy is enough: a held table equal to it has no zero part either.
  if (copy.type == 0 || copy.rows == 0 || copy.columns == 0) return kNoCopy;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const TableParts& table = held[i];
    if (table.type == copy.type && table.rows == copy.rows && table.columns == copy.columns) return i;
  }
  return kNoCopy;
}

}  // namespace pellar::engine::implementations::scanner
