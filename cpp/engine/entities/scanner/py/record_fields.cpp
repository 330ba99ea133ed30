/*
 * Looks up a record's fields by name and checks each against the type its reader expects. A failed
 * check adds an error and still returns a value, so reading goes on and one call can report
 * several bad fields. The caller therefore has to raise the collected errors before it relies on
 * what was read. Failures inside Python itself, such as an instance test that raises, are thrown
 * at once.
 */
#include "engine/entities/scanner/py/record_fields.hpp"

#include "common/py/interned_names.hpp"
#include "common/py/uuid.hpp"

namespace pellar::engine::entities::scanner::py {
namespace {

// Text is iterable too, but it is refused here; otherwise "abc" would pass as the three names a, b
// and c.
bool is_iterable_collection(nb::handle value) {
  return PySet_Check(value.ptr()) || PyFrozenSet_Check(value.ptr()) || PyList_Check(value.ptr()) ||
         PyTuple_Check(value.ptr());
}

// `type` may also be a tuple of types, as in Python's `isinstance`. A result of -1 means the test
// itself raised, which must not be read as "no".
bool is_instance(nb::handle value, nb::handle type) {
  int result = PyObject_IsInstance(value.ptr(), type.ptr());
  if (result < 0) throw nb::python_error();
  return result == 1;
}

}  // namespace

std::string kind_name(nb::handle type) { return nb::cast<std::string>(type.attr("__name__")); }

nb::handle FieldSource::find(PyObject* name) const {
  if (!mapping_.is_valid()) {
    // Names are compared by pointer, which works only because both sides are interned; an equal
    // but separate string would not be found.
    for (const GivenField& field : given_) {
      if (field.name == name) return nb::handle(field.value);
    }
    return nb::handle();
  }
  // A text key never raises in a dictionary's look-up; anything but a dictionary has no fields.
  if (!PyDict_Check(mapping_.ptr())) return nb::handle();
  // The result is borrowed from the dictionary and holds no reference of its own. A field given as
  // None is found, so it counts as given.
  return nb::handle(PyDict_GetItemWithError(mapping_.ptr(), name));
}

nb::object FieldSource::as_mapping() const {
  if (mapping_.is_valid()) return nb::borrow(mapping_);
  nb::dict fields;
  for (const GivenField& field : given_) {
    if (PyDict_SetItem(fields.ptr(), field.name, field.value) != 0) throw nb::python_error();
  }
  return fields;
}

// Interning the name first is what lets the pointer comparison in `find` succeed.
nb::handle FieldReader::given(const char* name) const { return fields_.find(common::py::interned_name(name)); }

nb::object FieldReader::required(const char* name) {
  nb::handle value = given(name);
  if (!value.is_valid()) {
    // None stands in for the missing value so that the remaining fields can still be read and
    // checked.
    errors_.add(name, "Field required");
    return nb::none();
  }
  return nb::borrow(value);
}

nb::object FieldReader::required_int(const char* name) {
  nb::handle value = given(name);
  if (!value.is_valid()) {
    errors_.add(name, "Field required");
    return nb::none();
  }
  // Python's bool is a subclass of int, so True and False pass this check.
  if (!PyLong_Check(value.ptr())) errors_.add(name, "Input should be a valid integer");
  return nb::borrow(value);
}

nb::object FieldReader::any_or_none(const char* name) {
  nb::handle value = given(name);
  return value.is_valid() ? nb::borrow(value) : nb::none();
}

// Makes a new UUID when the field is absent; a caller that wants to put that off has to test
// `given` first. An explicit None is not a UUID and is reported.
nb::object FieldReader::uuid(const char* name) {
  nb::handle value = given(name);
  if (!value.is_valid()) return common::py::new_uuid4();
  if (!common::py::is_uuid(value)) errors_.add(name, "Input should be a UUID");
  return nb::borrow(value);
}

// Copies the elements into a new set, so the record doesn't share the caller's collection and
// duplicates collapse.
nb::object FieldReader::uuid_set(const char* name) {
  nb::handle value = given(name);
  nb::set result;
  if (!value.is_valid()) return result;
  if (!is_iterable_collection(value)) {
    errors_.add(name, "Input should be a valid set");
    return result;
  }
  for (nb::handle element : value) {
    if (!common::py::is_uuid(element)) {
      errors_.add(name, "Input should be a set of UUIDs");
      // Stopping at the first wrong element gives one error per field, however many elements are
      // wrong; the set returned is then partial.
      break;
    }
    result.add(element);
  }
  return result;
}

nb::object FieldReader::text(const char* name, nb::object fallback) {
  nb::handle value = given(name);
  if (!value.is_valid()) return fallback;
  if (!PyUnicode_Check(value.ptr())) errors_.add(name, "Input should be a valid string");
  return nb::borrow(value);
}

// Unlike `text`, this takes an explicit None as well as an absent field.
nb::object FieldReader::optional_text(const char* name) {
  nb::handle value = given(name);
  if (!value.is_valid() || value.is_none()) return nb::none();
  if (!PyUnicode_Check(value.ptr())) errors_.add(name, "Input should be a valid string or None");
  return nb::borrow(value);
}

nb::object FieldReader::text_set(const char* name) {
  nb::handle value = given(name);
  nb::set result;
  if (!value.is_valid()) return result;
  if (!is_iterable_collection(value)) {
    errors_.add(name, "Input should be a valid set");
    return result;
  }
  for (nb::handle element : value) {
    if (!PyUnicode_Check(element.ptr())) {
      errors_.add(name, "Input should be a set of strings");
      break;
    }
    result.add(element);
  }
  return result;
}

// Returns the caller's own object, so a list comes back as that same list and can still change; a
// caller that needs it fixed has to make a tuple of it. Sets are refused because they have no
// order.
nb::object FieldReader::text_sequence(const char* name) {
  nb::handle value = given(name);
  if (!value.is_valid()) return nb::tuple();
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
    errors_.add(name, "Input should be a valid sequence of strings");
    return nb::borrow(value);
  }
  // A list or a tuple is read in place: the test of each item runs no Python.
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(value.ptr());
  PyObject** items = PySequence_Fast_ITEMS(value.ptr());
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (!PyUnicode_Check(items[i])) {
      errors_.add(name, "Input should be a sequence of strings");
      break;
    }
  }
  return nb::borrow(value);
}

nb::object FieldReader::instance_set(const char* name, nb::handle element_type) {
  nb::handle value = given(name);
  nb::set result;
  if (!value.is_valid()) return result;
  if (!is_iterable_collection(value)) {
    errors_.add(name, "Input should be a valid set");
    return result;
  }
  for (nb::handle element : value) {
    if (!is_instance(element, element_type)) {
      errors_.add(name, "Input should be a set of " + kind_name(element_type));
      break;
    }
    result.add(element);
  }
  return result;
}

// Keeps order and duplicates, which lets two such lists be paired by position; sets are refused
// for the same reason.
nb::object FieldReader::instance_list(const char* name, nb::handle element_type) {
  nb::handle value = given(name);
  nb::list result;
  if (!value.is_valid()) return result;
  if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) {
    errors_.add(name, "Input should be a valid list");
    return result;
  }
  for (nb::handle element : value) {
    if (!is_instance(element, element_type)) {
      errors_.add(name, "Input should be a list of " + kind_name(element_type));
      break;
    }
    result.append(element);
  }
  return result;
}

// The mismatched value is returned along with the error, so the result has the wanted type only if
// no error was added.
nb::object FieldReader::instance_or_none(const char* name, nb::handle type) {
  nb::handle value = given(name);
  if (!value.is_valid() || value.is_none()) return nb::none();
  if (!is_instance(value, type)) errors_.add(name, "Input should be an instance of " + kind_name(type));
  return nb::borrow(value);
}

}  // namespace pellar::engine::entities::scanner::py
