#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "common/py/abstract_members.hpp"
#include "common/py/nb.hpp"

namespace pellar::core::algorithms::py {

// How every segment tree's `__init__` builds the native object inside its Python object:
// abstract classes are refused, a Python subclass gets the trampoline `Alias` (so that its
// overrides are called from native code), any other class the tree itself; the tree then
// learns its object (and its class's logger). One place for the trampoline choice of all
// tree families.

/// Builds `Tree` (or `Alias`) from `args` and attaches it; `finish(tree)` then completes
/// it. When `finish` fails the instance, never ready, is destroyed here.
template <class Tree, class Alias, class Finish, class... Args>
void construct_tree_with(nb::pointer_and_handle<Tree> self, Finish&& finish, Args&&... args) {
  common::py::ensure_concrete(self.h);
  if (nb::detail::nb_inst_python_derived(self.h.ptr())) {
    new (self.p) Alias(std::forward<Args>(args)...);
  } else {
    new (self.p) Tree(std::forward<Args>(args)...);
  }
  try {
    self.p->attach(self.h);
    finish(*self.p);
  } catch (...) {
    self.p->~Tree();
    throw;
  }
}

template <class Tree, class Alias, class... Args>
void construct_tree(nb::pointer_and_handle<Tree> self, Args&&... args) {
  construct_tree_with<Tree, Alias>(self, [](Tree&) {}, std::forward<Args>(args)...);
}

/// The constructor of the recursive trees, whose every node is a tree: (x, y, mask,
/// depth, min_samples, max_depth, build, segment_name, **settings). The instance is ready
/// before its hooks run, since a Python subclass's hooks read it while it grows; `setup`
/// sets the class's own arguments first.
template <class Tree, class Alias, class Setup = void (*)(Tree&)>
void construct_recursive_node(
    nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, nb::handle mask, std::int64_t depth,
    std::int64_t min_samples, std::int64_t max_depth, bool build, std::string segment_name, const nb::kwargs& kwargs,
    Setup setup = [](Tree&) {}) {
  common::py::ensure_concrete(self.h);
  if (nb::detail::nb_inst_python_derived(self.h.ptr())) {
    new (self.p) Alias();
  } else {
    new (self.p) Tree();
  }
  nb::inst_mark_ready(self.h);
  try {
    setup(*self.p);
    self.p->construct(self.h, x, y, mask, depth, min_samples, max_depth, build, std::move(segment_name),
                      nb::dict(kwargs));
  } catch (...) {
    nb::inst_destruct(self.h);
    throw;
  }
}

}  // namespace pellar::core::algorithms::py
