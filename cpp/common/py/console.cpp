#include "common/py/console.hpp"

#include <string>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"

namespace pellar::common::py {

namespace {

// One write of the line; a stream that cannot encode some of its characters gets them as
// backslash escapes instead, so that no text stops the writer.
void write_line(nb::handle line) {
  nb::object write = cached_module("sys").attr("stdout").attr("write");
  try {
    write(line);
  } catch (nb::python_error& e) {
    if (!e.matches(PyExc_UnicodeError)) throw;
    nb::object ascii = nb::steal(PyUnicode_AsEncodedString(line.ptr(), "ascii", "backslashreplace"));
    if (!ascii.is_valid()) throw nb::python_error();
    write(nb::steal(PyUnicode_FromEncodedObject(ascii.ptr(), "ascii", "strict")));
  }
}

// Console lines are always valid text: lone surrogates (a file name the OS gave as bytes,
// a request's escapes) are written as backslash escapes, never as raw bytes.
nb::object printable(nb::handle text) { return str_from_utf8(printable_utf8(text)); }

}  // namespace

void output(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  const auto size = static_cast<Py_ssize_t>(line.size());
  nb::object decoded = nb::steal(PyUnicode_DecodeUTF8(line.data(), size, "strict"));
  if (!decoded.is_valid()) {
    PyErr_Clear();
    decoded = nb::steal(PyUnicode_DecodeUTF8(line.data(), size, "surrogatepass"));
    if (!decoded.is_valid()) {
      PyErr_Clear();
      decoded = nb::steal(PyUnicode_DecodeUTF8(line.data(), size, "backslashreplace"));
      if (!decoded.is_valid()) throw nb::python_error();
    }
    decoded = printable(decoded);
  }
  write_line(decoded);
}

void output_object(nb::handle text) {
  if (!nb::isinstance<nb::str>(text)) {
    throw nb::type_error("output() takes text only");
  }
  nb::object line = nb::steal(PyUnicode_Concat(text.ptr(), nb::str("\n").ptr()));
  if (!line.is_valid()) throw nb::python_error();
  if (PyUnicode_AsUTF8AndSize(line.ptr(), nullptr) == nullptr) {
    PyErr_Clear();
    line = printable(line);
  }
  write_line(line);
}

}  // namespace pellar::common::py
