#include "bindings/nb_common.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/import_cache.hpp"

namespace pellar::bindings {

void bind_common(nb::module_& m) {
  using common::py::Coroutine;
  nb::class_<Coroutine> coroutine(m, "Coroutine", nb::type_slots(common::py::coroutine_slots),
                                  "A native asynchronous operation, awaited like an `async def` call.");
  coroutine.def("send", &Coroutine::send, "value"_a.none())
      .def("throw", &Coroutine::throw_, "typ"_a, "val"_a.none() = nb::none(), "tb"_a.none() = nb::none())
      .def("close", &Coroutine::close);
  common::py::finish_coroutine_type(coroutine);
  common::py::cached_module("collections.abc").attr("Coroutine").attr("register")(coroutine);
}

}  // namespace pellar::bindings
