#pragma once

#include <string>
#include <utility>

#include "bindings/nb_common.hpp"
#include "common/py/abstract_members.hpp"

namespace pellar::bindings {

// The constructor of the recursive trees: (x, y, mask=None, depth=0, min_samples=2,
// max_depth=-1, build=True, segment_name="", **settings). The instance is ready before its
// hooks run, since a Python subclass's hooks read it while it grows.
template <class Tree, class Alias, class Setup = void (*)(Tree&)>
void make_node(nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, nb::handle mask, std::int64_t depth,
               std::int64_t min_samples, std::int64_t max_depth, bool build, std::string segment_name,
               const nb::kwargs& kwargs, Setup setup = [](Tree&) {}) {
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

template <class Tree, class Alias, class Cls>
void bind_node_init(Cls& cls) {
  cls.def(
      "__init__",
      [](nb::pointer_and_handle<Tree> self, nb::handle x, nb::handle y, nb::handle mask, std::int64_t depth,
         std::int64_t min_samples, std::int64_t max_depth, bool build, std::string segment_name, nb::kwargs kwargs) {
        make_node<Tree, Alias>(self, x, y, mask, depth, min_samples, max_depth, build, std::move(segment_name),
                               kwargs);
      },
      "x"_a.none(), "y"_a.none(), "mask"_a.none() = nb::none(), "depth"_a = 0, "min_samples"_a = 2,
      "max_depth"_a = -1, "build"_a = true, "segment_name"_a = "", "kwargs"_a);
}

}  // namespace pellar::bindings
