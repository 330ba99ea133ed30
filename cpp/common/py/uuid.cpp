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
  // Where a `UUID` keeps its two slots, when the class declares them as plain object slots
  // (as the standard module does): a new instance is then filled in place. -1 otherwise.
  Py_ssize_t int_offset;
  Py_ssize_t is_safe_offset;
};

/// The offset of an object slot `name` of `type` declares, or -1 for anything else (a
/// property, a plain attribute, an inherited or typed member).
Py_ssize_t object_slot_offset(PyObject* type, PyObject* name) {
  PyObject* descriptor = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(type), name);
  if (descriptor == nullptr || !Py_IS_TYPE(descriptor, &PyMemberDescr_Type)) return -1;
  auto* member = reinterpret_cast<PyMemberDescrObject*>(descriptor);
  if (member->d_common.d_type != reinterpret_cast<PyTypeObject*>(type)) return -1;
  const PyMemberDef* def = member->d_member;
  if (def->type != T_OBJECT_EX || (def->flags & READONLY) != 0) return -1;
  return def->offset;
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
    auto* type = reinterpret_cast<PyTypeObject*>(found.type);
    // In place only for the class as the module defines it: no `__setattr__` of its own
    // beyond the refusing one, no custom allocation and no instance dictionary.
    if (type->tp_alloc == PyType_GenericAlloc && type->tp_dictoffset == 0) {
      found.int_offset = object_slot_offset(found.type, found.int_name);
      found.is_safe_offset = object_slot_offset(found.type, found.is_safe_name);
    }
    return found;
  }();
  return cached;
}

/// The unsigned integer of 16 big-endian bytes, as `int.from_bytes(bytes, "big")` makes it.
nb::object number_of(const UuidBytes& bytes) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000 && PYLONG_BITS_IN_DIGIT == 30
  // The digits written straight into a new integer of this interpreter's layout (least
  // significant 30-bit digit first, the size the count of digits up to the top non-zero one),
  // without the general conversion's loop over bits.
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    high = (high << 8) | bytes[i];
    low = (low << 8) | bytes[8 + i];
  }
  const digit digits[5] = {
      static_cast<digit>(low & PyLong_MASK),
      static_cast<digit>((low >> 30) & PyLong_MASK),
      static_cast<digit>(((low >> 60) | (high << 4)) & PyLong_MASK),
      static_cast<digit>((high >> 26) & PyLong_MASK),
      static_cast<digit>(high >> 56),
  };
  Py_ssize_t size = 5;
  while (size > 0 && digits[size - 1] == 0) --size;
  if (size <= 1) {
    nb::object small = nb::steal(PyLong_FromUnsignedLong(digits[0]));  // the small integers are shared
    if (!small.is_valid()) throw nb::python_error();
    return small;
  }
  PyLongObject* number = _PyLong_New(size);
  if (number == nullptr) throw nb::python_error();
  for (Py_ssize_t i = 0; i < size; ++i) number->ob_digit[i] = digits[i];
  return nb::steal(reinterpret_cast<PyObject*>(number));
#else
  nb::object number =
      nb::steal(_PyLong_FromByteArray(bytes.data(), bytes.size(), /*little_endian=*/0, /*is_signed=*/0));
  if (!number.is_valid()) throw nb::python_error();
  return number;
#endif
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
  nb::object number = number_of(bytes);
  nb::object instance;
  if (uuid.int_offset > 0 && uuid.is_safe_offset > 0) {
    // The two slots written where `object.__setattr__` would write them; the allocation is
    // the one `object.__new__` makes, whose checks a call without arguments always passes.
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
