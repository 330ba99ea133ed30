#include "common/py/method_binding.hpp"

namespace pellar::common::py {

nb::object method_for(nb::handle descriptor, nb::handle instance) {
  if (instance.is_none()) return nb::borrow(descriptor);
  // `types.MethodType(descriptor, instance)`, made where a failed allocation is a MemoryError.
  PyObject* method = PyMethod_New(descriptor.ptr(), instance.ptr());
  if (method == nullptr) throw nb::python_error();
  return nb::steal(method);
}

}  // namespace pellar::common::py
