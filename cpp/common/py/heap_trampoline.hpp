#pragma once

#include <cstddef>
#include <memory>

#include <nanobind/trampoline.h>

namespace pellar::common::py {

// A trampoline whose table (the Python operations of a subclass, looked up once each) lives
// in a block of its own. A class bound with a trampoline gives every instance room for the
// trampoline object, whether the instance is of a Python subclass or of the class itself,
// and a table of N operations kept in place takes 16 N bytes of that room. Only an instance
// of a Python subclass constructs the trampoline object, so only such an instance allocates
// the table; the others (the nodes a tree makes natively, one per segment) keep one pointer.
template <std::size_t Size>
class HeapTrampoline {
 public:
  explicit HeapTrampoline(void* self) : table_(std::make_unique<nanobind::detail::trampoline<Size>>(self)) {}

  /// The table, as `nanobind::detail::ticket` reads it.
  const nanobind::detail::trampoline<Size>& table() const { return *table_; }
  /// The Python instance.
  nanobind::handle base() const { return table_->base(); }

 private:
  std::unique_ptr<nanobind::detail::trampoline<Size>> table_;
};

}  // namespace pellar::common::py

// Declares the trampoline of `base` with room for `size` replaced operations, as
// NB_TRAMPOLINE does, its table apart from the instance (a ticket reads `nb_trampoline.table()`).
#define PELLAR_HEAP_TRAMPOLINE(base, size) \
  using NBBase = base;                     \
  using NBBase::NBBase;                    \
  ::pellar::common::py::HeapTrampoline<size> nb_trampoline { this }
