#include "common/py/json_codec.hpp"

#include <charconv>
#include <vector>

#include "common/json_text.hpp"

namespace pellar::common::py {
namespace {

// The decode-error class, held for the life of the process once found: a type outlives
// any module that a script might rebind, and holding it costs one reference.
PyObject* decode_error_type() {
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

class Parser {
 public:
  Parser(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  nb::object document() {
    skip_space();
    nb::object value = parse_value();
    skip_space();
    if (at_ < text_.size()) fail("Extra data", at_);
    return value;
  }

 private:
  [[noreturn]] void fail(const char* message, std::size_t byte_offset) {
    // Positions count characters of the decoded text, as the json module reports them.
    Py_ssize_t position = 0;
    for (std::size_t i = 0; i < byte_offset && i < text_.size(); ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++position;
    }
    nb::str doc =
        nb::steal<nb::str>(PyUnicode_DecodeUTF8(text_.data(), static_cast<Py_ssize_t>(text_.size()), "surrogatepass"));
    if (!doc.is_valid()) throw nb::python_error();
    nb::object error = nb::steal(PyObject_CallFunction(decode_error_type(), "sOn", message, doc.ptr(), position));
    if (!error.is_valid()) throw nb::python_error();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw nb::python_error();
  }

  bool more() const { return at_ < text_.size(); }
  char peek() const { return text_[at_]; }

  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  nb::object parse_value() {
    if (!more()) fail("Expecting value", at_);
    switch (peek()) {
      case '"':
        return parse_string();
      case '{':
        return parse_object();
      case '[':
        return parse_array();
      case 'n':
        if (literal("null")) return nb::none();
        break;
      case 't':
        if (literal("true")) return nb::bool_(true);
        break;
      case 'f':
        if (literal("false")) return nb::bool_(false);
        break;
      case 'N':
        if (literal("NaN")) return nb::float_(Py_NAN);
        break;
      case 'I':
        if (literal("Infinity")) return nb::float_(Py_HUGE_VAL);
        break;
      case '-':
        if (literal("-Infinity")) return nb::float_(-Py_HUGE_VAL);
        return parse_number();
      default:
        if (peek() >= '0' && peek() <= '9') return parse_number();
    }
    fail("Expecting value", at_);
  }

  bool digit_at(std::size_t index) const { return index < text_.size() && text_[index] >= '0' && text_[index] <= '9'; }

  nb::object parse_number() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (!digit_at(at_)) fail("Expecting value", start);
    if (peek() == '0') {
      ++at_;
    } else {
      while (digit_at(at_)) ++at_;
    }
    bool integer = true;
    if (more() && peek() == '.' && digit_at(at_ + 1)) {
      integer = false;
      ++at_;
      while (digit_at(at_)) ++at_;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      std::size_t exponent = at_ + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      if (digit_at(exponent)) {
        integer = false;
        at_ = exponent;
        while (digit_at(at_)) ++at_;
      }
    }
    const std::string number(text_.substr(start, at_ - start));
    PyObject* value = nullptr;
    if (integer) {
      value = PyLong_FromString(number.c_str(), nullptr, 10);
    } else {
      double parsed = PyOS_string_to_double(number.c_str(), nullptr, nullptr);
      if (!(parsed == -1.0 && PyErr_Occurred())) value = PyFloat_FromDouble(parsed);
    }
    if (value == nullptr) throw nb::python_error();
    return nb::steal(value);
  }

  unsigned hex4(std::size_t from) {
    unsigned value = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
      if (i >= text_.size()) fail("Invalid \\uXXXX escape", from - 1);
      const char c = text_[i];
      const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                    : 16u;
      if (digit == 16u) fail("Invalid \\uXXXX escape", from - 1);
      value = value * 16 + digit;
    }
    return value;
  }

  // Code points as UTF-8, lone surrogates as their three-byte forms (decoded back with
  // "surrogatepass", as the json module keeps them).
  static void append_code_point(std::string& out, unsigned point) {
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }

  nb::object parse_string() {
    const std::size_t start = at_++;
    std::string out;
    while (true) {
      if (!more()) fail("Unterminated string starting at", start);
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", at_);
      if (c != '\\') {
        out += c;
        ++at_;
        continue;
      }
      if (at_ + 1 >= text_.size()) fail("Unterminated string starting at", start);
      const char escape = text_[at_ + 1];
      const std::size_t escape_at = at_;
      at_ += 2;
      switch (escape) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned point = hex4(at_);
          at_ += 4;
          if (point >= 0xD800 && point <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
            const unsigned low = hex4(at_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
              at_ += 6;
            }
          }
          append_code_point(out, point);
          break;
        }
        default:
          fail("Invalid \\escape", escape_at);
      }
    }
    PyObject* value = PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogatepass");
    if (value == nullptr) throw nb::python_error();
    return nb::steal(value);
  }

  void enter() {
    if (++depth_ > max_depth_) {
      throw nb::value_error(("The JSON text nests deeper than " + std::to_string(max_depth_) + " levels.").c_str());
    }
  }

  // The members of an object or the items of an array, up to the closing bracket; `read`
  // reads one member or item.
  template <typename Read>
  void parse_members(char close, Read read) {
    enter();
    ++at_;
    skip_space();
    if (more() && peek() == close) {
      ++at_;
      --depth_;
      return;
    }
    while (true) {
      read();
      skip_space();
      if (more() && peek() == close) {
        ++at_;
        break;
      }
      if (!more() || peek() != ',') fail("Expecting ',' delimiter", at_);
      ++at_;
      skip_space();
    }
    --depth_;
  }

  nb::object parse_object() {
    nb::dict object;
    parse_members('}', [&] {
      if (!more() || peek() != '"') fail("Expecting property name enclosed in double quotes", at_);
      nb::object key = parse_string();
      skip_space();
      if (!more() || peek() != ':') fail("Expecting ':' delimiter", at_);
      ++at_;
      skip_space();
      nb::object value = parse_value();
      if (PyDict_SetItem(object.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
    });
    return object;
  }

  nb::object parse_array() {
    nb::list array;
    parse_members(']', [&] { array.append(parse_value()); });
    return array;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
};

class Writer {
 public:
  std::string take() { return std::move(out_); }

  void value(PyObject* object) {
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
      char buffer[24];
      auto end = std::to_chars(buffer, buffer + sizeof(buffer), small).ptr;
      out_.append(buffer, end);
      return;
    }
    PyErr_Clear();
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
  check.reset();
  return Parser(text, max_depth).document();
}

std::string json_dumps(nb::handle value) {
  Writer writer;
  writer.value(value.ptr());
  return writer.take();
}

void capture_json_error_type() { decode_error_type(); }

}  // namespace pellar::common::py
