#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace pellar::engine::implementations::scanner {

// Which recorded table a library's copy of it stands for. pandas' `pipe` calls a function of
// the script with the table `pipe` was called on: the table itself, or under copy-on-write
// (pandas 3, or the option in pandas 2) a shallow copy of it, `self.copy(deep=False)`. Such a
// copy is a new object whose labels are views of the table's: pandas gives a set of labels
// and its views one identity (what `Index.is_` compares), while a table made from another by
// filtering rows or adding a column has labels of an identity of their own.

/// A table or column by the addresses of its type and of its labels' identities: the row
/// labels' (a pandas index) and the column labels' (a frame's columns; a column's name
/// itself). A part that is 0 is unknown, and parts with any part unknown match nothing.
struct TableParts {
  std::uintptr_t type = 0;
  std::uintptr_t rows = 0;
  std::uintptr_t columns = 0;
};

inline constexpr std::size_t kNoCopy = std::numeric_limits<std::size_t>::max();

/// The position in `held` (the tables the library's frames hold, the nearest frame's first)
/// of the first one that `copy` is a copy of: of the same type, with both labels of the same
/// identities. `kNoCopy` when none is.
std::size_t copied_from(const TableParts& copy, std::span<const TableParts> held);

}  // namespace pellar::engine::implementations::scanner
