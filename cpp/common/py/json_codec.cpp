/*
 * Turns JSON text into Python values and Python values into JSON text, by two separate walks.
 * Reading checks the bytes as UTF-8, has `read_json` split them into a flat run of tokens, and
 * builds the result in one recursive pass with a cursor over that run. Writing recurses over the
 * value, appends to a single string and remembers the containers it is inside, so that a cycle is
 * noticed. Python errors travel as `nb::python_error`, and the decode-error class is looked up
 * once and then reused.
 */
#include "common/py/json_codec.hpp"

#include <charconv>
#include <vector>

#include "common/json_reader.hpp"
#include "common/json_text.hpp"

namespace pellar::common::py {
namespace {

// The decode-error class, held for the life of the process once found: a type outlives
// any module that a script might rebind, and holding it costs one reference.
PyObject* decode_error_type() {
  // A failed look-up throws out of the initializer, which leaves the static unset, so the next
  // call tries again.
  static PyObject* type = [] {
    PyObject* module = PyImport_ImportModule("json.decoder");
    if (module == nullptr) throw nb::python_error();
    PyObject* found = PyObject_GetAttrString(module, "JSONDecodeError");
    Py_DECREF(module);
    if (found == nullptr) throw nb::python_error();
    return found;
  }();
  return type;
}

// Python values from the parts of a read document, in one walk.
class Builder {
 public:
  explicit Builder(const JsonDocument& document) : document_(document) {}

  // A container's token comes before its parts, and `count` is members for an object, elements for
  // an array. `{"a": [1, 2]}` is read as object (1), string, array (2), integer, integer; each
  // call leaves `at_` just past the value it built.
  nb::object value() {
    const JsonToken& token = document_.tokens[at_++];
    switch (token.part) {
      case JsonPart::null:
        return nb::none();
      case JsonPart::true_value:
        return nb::bool_(true);
      case JsonPart::false_value:
        return nb::bool_(false);
      case JsonPart::nan:
        return nb::float_(Py_NAN);
      case JsonPart::infinity:
        return nb::float_(Py_HUGE_VAL);
      case JsonPart::negative_infinity:
        return nb::float_(-Py_HUGE_VAL);
      case JsonPart::integer:
      case JsonPart::real:
        return number(token);
      case JsonPart::string:
        return string(token);
      case JsonPart::object: {
        nb::dict object;
        for (std::size_t i = 0; i < token.count; ++i) {
          // Two statements, because the key must be taken from the tokens before its value. A
          // repeated key overwrites: `{"a": 1, "a": 2}` gives `{"a": 2}`.
          nb::object key = value();
          nb::object member = value();
          if (PyDict_SetItem(object.ptr(), key.ptr(), member.ptr()) != 0) throw nb::python_error();
        }
        return object;
      }
      case JsonPart::array: {
        nb::list array;
        for (std::size_t i = 0; i < token.count; ++i) array.append(value());
        return array;
      }
    }
    return nb::none();
  }

 private:
  nb::object number(const JsonToken& token) const {
    // Copied because both conversions below need null-terminated text, which a view does not
    // promise.
    const std::string text(document_.text(token));
    PyObject* value = nullptr;
    if (token.part == JsonPart::integer) {
      value = PyLong_FromString(text.c_str(), nullptr, 10);
    } else {
      double parsed = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
      // -1.0 is both a valid result and the error mark, so only a pending Python error tells them
      // apart.
      if (!(parsed == -1.0 && PyErr_Occurred())) value = PyFloat_FromDouble(parsed);
    }
    if (value == nullptr) throw nb::python_error();
    return nb::steal(value);
  }

  nb::object string(const JsonToken& token) const {
    const std::string_view text = document_.text(token);
    PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (value == nullptr) throw nb::python_error();
    return nb::steal(value);
  }

  // Held by reference: the document has to outlive the builder.
  const JsonDocument& document_;
  std::size_t at_ = 0;
};

// The json module's own error for a malformed document: its message, the document, and the
// position in characters.
[[noreturn]] void raise_decode_error(std::string_view text, const JsonSyntaxError& error) {
  nb::str doc =
      nb::steal<nb::str>(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
  if (!doc.is_valid()) throw nb::python_error();
  // The reader counts bytes, Python counts characters: after one two-byte letter, byte 6 is
  // character 5.
  const auto position = static_cast<Py_ssize_t>(json_character_position(text, error.byte()));
  nb::object decode_error =
      nb::steal(PyObject_CallFunction(decode_error_type(), "sOn", error.what(), doc.ptr(), position));
  if (!decode_error.is_valid()) throw nb::python_error();
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(decode_error.ptr())), decode_error.ptr());
  throw nb::python_error();
}

class Writer {
 public:
  std::string take() { return std::move(out_); }

  void value(PyObject* object) {
    // The constants are matched by identity before the integer test, since `bool` is a subclass of
    // `int` and True would otherwise be written as 1.
    if (object == Py_None) {
      out_ += "null";
    } else if (object == Py_True) {
      out_ += "true";
    } else if (object == Py_False) {
      out_ += "false";
    } else if (PyUnicode_Check(object)) {
      string(object);
    } else if (PyLong_Check(object)) {
      integer(object);
    } else if (PyFloat_Check(object)) {
      floating(PyFloat_AS_DOUBLE(object));
    } else if (PyList_Check(object) || PyTuple_Check(object)) {
      array(object);
    } else if (PyDict_Check(object)) {
      mapping(object);
    } else {
      PyErr_Format(PyExc_TypeError, "Object of type %s is not JSON serializable", Py_TYPE(object)->tp_name);
      throw nb::python_error();
    }
  }

 private:
  // Nesting is bounded by the interpreter's recursion limit, as in the json module.
  struct Nested {
    Writer& writer;
    Nested(Writer& owner, PyObject* container) : writer(owner) {
      // Only containers still being written are in `open_`, so a list that appears twice side by
      // side is written twice, while one inside itself is refused. Both checks come before the
      // push: a throwing constructor runs no destructor, so nothing is left to pop.
      for (PyObject* open : writer.open_) {
        if (open == container) throw nb::value_error("Circular reference detected");
      }
      if (Py_EnterRecursiveCall(" while encoding a JSON object") != 0) throw nb::python_error();
      writer.open_.push_back(container);
    }
    ~Nested() {
      writer.open_.pop_back();
      Py_LeaveRecursiveCall();
    }
  };

  void integer(PyObject* object) {
    int overflow = 0;
    const long long small = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0 && !(small == -1 && PyErr_Occurred())) {
      // The longest value, -9223372036854775808, takes 20 characters.
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof(buffer), small).ptr;
      out_.append(buffer, end);
      return;
    }
    PyErr_Clear();
    // Reached for integers beyond 64 bits, such as 2**63. The base type's own repr is called, so a
    // subclass with a different `__repr__` still comes out as digits.
    nb::object text = nb::steal(PyLong_Type.tp_repr(object));
    if (!text.is_valid()) throw nb::python_error();
    out_ += PyUnicode_AsUTF8(text.ptr());
  }

  void floating(double number) {
    if (number != number) {
      out_ += "NaN";
    } else if (number == Py_HUGE_VAL) {
      out_ += "Infinity";
    } else if (number == -Py_HUGE_VAL) {
      out_ += "-Infinity";
    } else {
      // Format 'r' gives the shortest digits that read back as the same number, and the flag keeps
      // 1.0 from being written as 1.
      char* text = PyOS_double_to_string(number, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
      if (text == nullptr) throw nb::python_error();
      out_ += text;
      PyMem_Free(text);
    }
  }

  void string(PyObject* text) {
    const int kind = PyUnicode_KIND(text);
    const void* data = PyUnicode_DATA(text);
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    out_ += '"';
    for (Py_ssize_t i = 0; i < length; ++i) append_json_escaped(out_, PyUnicode_READ(kind, data, i));
    out_ += '"';
  }

  void key(PyObject* object) {
    // `string` writes its own quotes, so this case returns before the pair added below for other
    // keys: 1.5 becomes "1.5" and None becomes "null". The keys 1 and "1" both come out as "1",
    // and both members are written.
    if (PyUnicode_Check(object)) {
      string(object);
      return;
    }
    out_ += '"';
    if (PyFloat_Check(object)) {
      floating(PyFloat_AS_DOUBLE(object));
    } else if (object == Py_True || object == Py_False || object == Py_None) {
      out_ += object == Py_True ? "true" : object == Py_False ? "false" : "null";
    } else if (PyLong_Check(object)) {
      integer(object);
    } else {
      PyErr_Format(PyExc_TypeError, "keys must be str, int, float, bool or None, not %s", Py_TYPE(object)->tp_name);
      throw nb::python_error();
    }
    out_ += '"';
  }

  void array(PyObject* sequence) {
    Nested nested(*this, sequence);
    out_ += '[';
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; i < size; ++i) {
      if (i > 0) out_ += ", ";
      // Held: encoding an element may run code that shrinks the list.
      nb::object item = nb::borrow(PySequence_Fast_GET_ITEM(sequence, i));
      value(item.ptr());
      // The size was taken once, before the loop: a list that shrinks ends the array here instead
      // of being indexed past its end, and elements added meanwhile are not written.
      if (PySequence_Fast_GET_SIZE(sequence) < size) break;
    }
    out_ += ']';
  }

  void mapping(PyObject* dict) {
    Nested nested(*this, dict);
    out_ += '{';
    // A subclass is read through its items(), as the json module does.
    nb::object items = nb::steal(PyMapping_Items(dict));
    if (!items.is_valid()) throw nb::python_error();
    const Py_ssize_t size = PyList_GET_SIZE(items.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* pair = PyList_GET_ITEM(items.ptr(), i);
      // A subclass's `items()` may yield anything, so the shape is checked before the unchecked
      // tuple reads below.
      if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) throw nb::value_error("items must return 2-tuples");
      if (i > 0) out_ += ", ";
      key(PyTuple_GET_ITEM(pair, 0));
      out_ += ": ";
      value(PyTuple_GET_ITEM(pair, 1));
    }
    out_ += '}';
  }

  std::string out_;
  std::vector<PyObject*> open_;
};

}  // namespace

nb::object json_loads(std::string_view document, std::size_t max_depth) {
  std::string_view text = document;
  // A UTF-8 byte-order mark is skipped, as the json module does for bytes.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Bytes that are not UTF-8 fail as the json module's own decoding does.
  nb::object check =
      nb::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass"));
  if (!check.is_valid()) throw nb::python_error();
  // Only the check mattered; the decoded copy is released before parsing needs memory.
  check.reset();
  JsonDocument parts;
  try {
    parts = read_json(text, max_depth);
  } catch (const JsonSyntaxError& error) {
    // `text` no longer has the byte-order mark, so the reported position counts from the character
    // after it.
    raise_decode_error(text, error);
  } catch (const JsonTooDeep& error) {
    throw nb::value_error(error.what());
  }
  return Builder(parts).value();
}

std::string json_dumps(nb::handle value) {
  Writer writer;
  writer.value(value.ptr());
  return writer.take();
}

// Has to run before any code that could rebind the class; later calls to `decode_error_type` then
// return the one stored here.
void capture_json_error_type() { decode_error_type(); }

}  // namespace pellar::common::py
