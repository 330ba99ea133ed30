/*
 * Provides the bridge between pandas frames and the numeric kernels, and a store for results
 * within one analysis. Column labels are selected first, ColumnBlock then copies or borrows those
 * columns as one column-major array of doubles, and ResultColumns gathers computed vectors into a
 * new frame. AnalysisScope keeps one store per thread: the outermost scope creates and deletes it,
 * and find and keep do nothing of note while none is open.
 */
#include "engine/rca/data_diff/py/frame_columns.hpp"

#include <map>
#include <tuple>
#include <vector>

#include "common/py/import_cache.hpp"
#include "core/datasets/py/column_views.hpp"

namespace pellar::engine::rca::data_diff::py {

nb::handle pandas() { return common::py::cached_module("pandas"); }

bool frame_empty(nb::handle df) {
  return nb::len(nb::object(df.attr("index"))) == 0 || nb::len(nb::object(df.attr("columns"))) == 0;
}

// None and a string of length zero both mean that nothing is excluded. Any other value counts as a
// label, including the integer 0, which a plain truth test would miss.
bool excluding(nb::handle exclude) {
  if (exclude.is_none()) return false;
  if (PyUnicode_Check(exclude.ptr())) return PyUnicode_GET_LENGTH(exclude.ptr()) > 0;
  return true;
}

nb::list numeric_labels(nb::handle df, nb::handle exclude) {
  // The selection runs on the frame's first zero rows: it copies what it selects.
  nb::object labels = df.attr("iloc")
                          .attr("__getitem__")(nb::slice(nb::none(), nb::int_(0), nb::none()))
                          .attr("select_dtypes")(nb::arg("include") = "number")
                          .attr("columns")
                          .attr("tolist")();
  nb::list out = nb::borrow<nb::list>(labels);
  if (excluding(exclude)) {
    // The test comes first because list.remove raises an error for an absent value. A result below
    // zero means that a comparison itself failed, and that Python error is passed on.
    const int found = PySequence_Contains(out.ptr(), exclude.ptr());
    if (found < 0) throw nb::python_error();
    if (found == 1) out.attr("remove")(exclude);
  }
  return out;
}

// Wrapping the label in a list makes a tuple label count as one label and not as several.
nb::list one_label(nb::handle label) {
  nb::list out;
  out.append(label);
  return out;
}

// Python's own ordering applies, so labels that do not compare, such as 1 and "a", raise an error.
nb::list sorted_labels(nb::handle labels) {
  return nb::borrow<nb::list>(common::py::cached_module("builtins").attr("sorted")(labels));
}

ColumnBlock::ColumnBlock(nb::handle df, nb::handle labels) {
  nb::handle numpy = common::py::cached_module("numpy");
  rows_ = nb::len(nb::object(df.attr("index")));
  columns_ = nb::len(labels);
  // The sizes are set before this return, so a block without cells still knows its shape.
  if (columns_ == 0 || rows_ == 0) return;
  // One conversion of the whole block, laid out column after column.
  nb::object block = df.attr("__getitem__")(nb::list(labels))
                         .attr("to_numpy")(nb::arg("dtype") = "float64", nb::arg("na_value") = numpy.attr("nan"));
  // Returns the same array if it is already column-major and a rearranged copy otherwise. In this
  // layout a column is one contiguous run: with 4 rows, column 2 starts at element 8. owner_ keeps
  // the memory alive for data_.
  owner_ = numpy.attr("asfortranarray")(block);
  Py_buffer view;
  if (PyObject_GetBuffer(owner_.ptr(), &view, PyBUF_F_CONTIGUOUS | PyBUF_FORMAT) != 0) throw nb::python_error();
  data_ = static_cast<const double*>(view.buf);
  // The view was needed only to get the address. The pointer stays valid afterwards because owner_
  // still holds the array.
  PyBuffer_Release(&view);
}

// The spans point into the block's memory and must not be used after the block is gone.
std::vector<std::span<const double>> ColumnBlock::spans() const {
  std::vector<std::span<const double>> out;
  for (std::size_t i = 0; i < columns_; ++i) out.push_back(column(i));
  return out;
}

namespace {

struct ScopeStore {
  std::map<std::tuple<PyObject*, std::string, std::string>, nb::object> results;
  std::vector<nb::object> frames;  // held, so that no other frame takes an address in a key
};
// Each thread has its own pointer, so a scope opened on one thread is not seen by work on another.
thread_local ScopeStore* open_scope = nullptr;

// The frame counts by identity and the argument by its printed form, which also works for
// unhashable values such as lists. Since contents are not part of the key, a frame must not be
// changed in place while a scope is open.
std::tuple<PyObject*, std::string, std::string> scope_key(nb::handle frame, const char* operation,
                                                          nb::handle argument) {
  return {frame.ptr(), operation, nb::cast<std::string>(nb::repr(argument))};
}

}  // namespace

AnalysisScope::AnalysisScope() {
  // A nested scope joins the one already open and does not become its owner, so results last until
  // the outermost scope ends.
  if (open_scope != nullptr) return;
  open_scope = new ScopeStore();
  owner_ = true;
}

AnalysisScope::~AnalysisScope() {
  if (!owner_) return;
  ScopeStore* store = open_scope;
  // The pointer is cleared before the store is deleted, because releasing Python objects can run
  // other code, and a lookup from there must not reach a store that is being torn down.
  open_scope = nullptr;
  delete store;
}

nb::object AnalysisScope::find(nb::handle frame, const char* operation, nb::handle argument) {
  if (open_scope == nullptr) return nb::object();
  auto found = open_scope->results.find(scope_key(frame, operation, argument));
  if (found == open_scope->results.end()) return nb::object();
  return found->second.attr("copy")();
}

nb::object AnalysisScope::keep(nb::handle frame, const char* operation, nb::handle argument, nb::object result) {
  if (open_scope == nullptr) return result;
  open_scope->frames.push_back(nb::borrow(frame));
  // A separate copy is stored, so changes the caller makes to the returned result do not reach
  // later lookups.
  open_scope->results[scope_key(frame, operation, argument)] = result.attr("copy")();
  return result;
}

void ResultColumns::labels(const char* name, const nb::list& labels) {
  // A Series brings its own index of 0 to n - 1, and pandas aligns it when a frame is built with
  // an explicit index. This fits frames with the default index.
  data_[name] = pandas().attr("Series")(labels, nb::arg("dtype") = "object");
}

void ResultColumns::floats(const char* name, const std::vector<double>& values) {
  data_[name] = core::datasets::py::to_numpy(values);
}

void ResultColumns::integers(const char* name, const std::vector<long>& values) {
  nb::list numbers;
  for (long value : values) numbers.append(value);
  // The fixed int64 type gives the same column on every platform, although the size of long
  // varies.
  data_[name] = common::py::cached_module("numpy").attr("asarray")(numbers, nb::arg("dtype") = "int64");
}

// An invalid handle stands for no index given, and pandas then numbers the rows. All columns need
// the same length, or the constructor raises an error.
nb::object ResultColumns::frame(nb::handle index) const {
  if (!index.is_valid()) return pandas().attr("DataFrame")(data_);
  return pandas().attr("DataFrame")(data_, nb::arg("index") = index);
}

}  // namespace pellar::engine::rca::data_diff::py
