#include "bindings/nb_common.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/gc_slots.hpp"

namespace pellar::bindings {

void bind_common(nb::module_& m) {
  using common::py::Coroutine;
  nb::class_<Coroutine> coroutine(m, "Coroutine", nb::type_slots(common::py::gc_slots<Coroutine>),
                                  "A native asynchronous operation, awaited like an `async def` call.");
  coroutine.def("__await__", [](nb::handle self) { return nb::borrow(self); })
      .def("__next__", &Coroutine::next)
      .def("send", &Coroutine::send, "value"_a.none())
      .def("throw", &Coroutine::throw_, "typ"_a, "val"_a.none() = nb::none(), "tb"_a.none() = nb::none())
      .def("close", &Coroutine::close);
  nb::module_::import_("collections.abc").attr("Coroutine").attr("register")(coroutine);
}

}  // namespace pellar::bindings
