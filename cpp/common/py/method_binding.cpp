#include "common/py/method_binding.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::common::py {

nb::object method_for(nb::handle descriptor, nb::handle instance) {
  if (instance.is_none()) return nb::borrow(descriptor);
  return cached_module("types").attr("MethodType")(descriptor, instance);
}

}  // namespace pellar::common::py
