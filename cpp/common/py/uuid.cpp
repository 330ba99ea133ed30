#include "common/py/uuid.hpp"

#include <optional>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "common/uuid.hpp"

namespace pellar::common::py {
namespace {

// The `uuid` module's names, looked up once per process. They are kept as leaked strong
// references (not `nb::object`s), so nothing is released after the interpreter ends.
struct UuidNames {
  PyObject* type;
  PyObject* unknown;
  PyObject* int_name;
  PyObject* is_safe_name;
};

const UuidNames& names() {
  static const UuidNames cached = [] {
    nb::object module = common::py::cached_module("uuid");
    return UuidNames{nb::object(module.attr("UUID")).release().ptr(),
                     nb::object(module.attr("SafeUUID").attr("unknown")).release().ptr(),
                     nb::str("int").release().ptr(), nb::str("is_safe").release().ptr()};
  }();
  return cached;
}

}  // namespace

nb::object new_uuid4() { return uuid_of_bytes(random_uuid4()); }

nb::object uuid_of_text(nb::handle text) {
  std::optional<UuidBytes> bytes = parse_uuid(utf8_of(text));
  if (!bytes) throw nb::value_error("badly formed hexadecimal UUID string");
  return uuid_of_bytes(*bytes);
}

nb::object uuid_of_bytes(const UuidBytes& bytes) {
  const UuidNames& uuid = names();
  nb::object number =
      nb::steal(_PyLong_FromByteArray(bytes.data(), bytes.size(), /*little_endian=*/0, /*is_signed=*/0));
  if (!number.is_valid()) throw nb::python_error();
  // `UUID.__setattr__` refuses assignment; the module itself fills its slots through
  // `object.__setattr__`, as done here.
  nb::object empty = nb::steal(PyTuple_New(0));
  nb::object instance =
      nb::steal(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject*>(uuid.type), empty.ptr(), nullptr));
  if (!instance.is_valid()) throw nb::python_error();
  if (PyObject_GenericSetAttr(instance.ptr(), uuid.int_name, number.ptr()) != 0) throw nb::python_error();
  if (PyObject_GenericSetAttr(instance.ptr(), uuid.is_safe_name, uuid.unknown) != 0) throw nb::python_error();
  // A UUID holds an integer and a module-level enum member and refuses assignment, so it
  // can never close a reference cycle: the collector need not visit it (a tuple of
  // integers is let go the same way). Each scanned state holds one or two.
  if (PyObject_IS_GC(instance.ptr()) != 0) PyObject_GC_UnTrack(instance.ptr());
  return instance;
}

bool is_uuid(nb::handle value) {
  int result = PyObject_IsInstance(value.ptr(), names().type);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

}  // namespace pellar::common::py
