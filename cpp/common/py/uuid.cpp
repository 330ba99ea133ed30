#include "common/py/uuid.hpp"

#include <optional>

#include <structmember.h>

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
  // Where an instance keeps `int` and `is_safe`, when the class declares both as plain
  // object slots of its own, as the standard module does: a new one is then filled in
  // place. -1 otherwise.
  Py_ssize_t int_offset;
  Py_ssize_t is_safe_offset;
};

/// The offset of the writable object slot `name` that `type` itself declares, or -1 for
/// anything else (a property, an inherited or typed member, a plain attribute).
Py_ssize_t own_object_slot(PyObject* type, PyObject* name) {
  PyObject* descriptor = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type), name);
  if (descriptor == nullptr || !Py_IS_TYPE(descriptor, &PyMemberDescr_Type)) return -1;
  auto* member = reinterpret_cast<PyMemberDescrObject*>(descriptor);
  if (member->d_common.d_type != reinterpret_cast<PyTypeObject*>(type)) return -1;
  const PyMemberDef* slot = member->d_member;
  return slot->type == T_OBJECT_EX && (slot->flags & READONLY) == 0 ? slot->offset : -1;
}

const UuidNames& names() {
  static const UuidNames cached = [] {
    nb::object module = common::py::cached_module("uuid");
    UuidNames found{nb::object(module.attr("UUID")).release().ptr(),
                    nb::object(module.attr("SafeUUID").attr("unknown")).release().ptr(),
                    nb::str("int").release().ptr(),
                    nb::str("is_safe").release().ptr(),
                    -1,
                    -1};
    // In place only for a class allocated the ordinary way, without an instance dictionary.
    auto* type = reinterpret_cast<PyTypeObject*>(found.type);
    if (type->tp_alloc == PyType_GenericAlloc && type->tp_dictoffset == 0 && type->tp_new == PyBaseObject_Type.tp_new) {
      found.int_offset = own_object_slot(found.type, found.int_name);
      found.is_safe_offset = own_object_slot(found.type, found.is_safe_name);
    }
    return found;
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
  nb::object instance;
  if (uuid.int_offset > 0 && uuid.is_safe_offset > 0) {
    // The allocation `object.__new__` makes (whose checks a call without arguments passes),
    // and the two slots written where `object.__setattr__` writes them.
    auto* type = reinterpret_cast<PyTypeObject*>(uuid.type);
    instance = nb::steal(type->tp_alloc(type, 0));
    if (!instance.is_valid()) throw nb::python_error();
    char* base = reinterpret_cast<char*>(instance.ptr());
    *reinterpret_cast<PyObject**>(base + uuid.int_offset) = number.release().ptr();
    *reinterpret_cast<PyObject**>(base + uuid.is_safe_offset) = Py_NewRef(uuid.unknown);
  } else {
    // `UUID.__setattr__` refuses assignment; the module itself fills its slots through
    // `object.__setattr__`, as done here.
    nb::object empty = nb::steal(PyTuple_New(0));
    instance = nb::steal(PyBaseObject_Type.tp_new(reinterpret_cast<PyTypeObject*>(uuid.type), empty.ptr(), nullptr));
    if (!instance.is_valid()) throw nb::python_error();
    if (PyObject_GenericSetAttr(instance.ptr(), uuid.int_name, number.ptr()) != 0) throw nb::python_error();
    if (PyObject_GenericSetAttr(instance.ptr(), uuid.is_safe_name, uuid.unknown) != 0) throw nb::python_error();
  }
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
