/*
 * Binds the shared Python runtime pieces: the exit hook for held objects, the awaitable type for
 * native asynchronous work, and the JSON functions.
 */
#include "bindings/nb_common.hpp"
#include "common/py/coroutine.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/held_objects.hpp"

namespace pellar::bindings::common_bind {

void bind_common(nb::module_& m) {
  // Objects held for native code are released when the interpreter exits.
  common::py::cached_module("atexit").attr("register")(nb::cpp_function([] { common::py::release_held_objects(); }));
  using common::py::Coroutine;
  nb::class_<Coroutine> coroutine(m, "Coroutine", nb::type_slots(common::py::coroutine_slots),
                                  "A native asynchronous operation, awaited like an `async def` call.");
  coroutine.def("send", &Coroutine::send, "value"_a.none())
      .def("throw", &Coroutine::throw_, "typ"_a, "val"_a.none() = nb::none(), "tb"_a.none() = nb::none())
      .def("close", &Coroutine::close);
  common::py::finish_coroutine_type(coroutine);
  // Registers a virtual subclass, so `isinstance(x, collections.abc.Coroutine)` holds for native
  // operations although they do not inherit from it.
  common::py::cached_module("collections.abc").attr("Coroutine").attr("register")(coroutine);

  m.def("json_dumps", &common::py::json_dumps, "value"_a.none(), "The JSON text of a value, as json.dumps writes it.");
  // The text is passed as pointer and length, so a zero byte does not cut it short. Only bytes are
  // accepted; a str raises TypeError.
  m.def(
      "json_loads", [](nb::bytes document) { return common::py::json_loads({document.c_str(), document.size()}); },
      "document"_a, "The value of a UTF-8 JSON document, as json.loads reads it.");
}

}  // namespace pellar::bindings::common_bind
