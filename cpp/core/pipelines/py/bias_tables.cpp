/*
 * Converts between C++ values and NumPy arrays or pandas frames, and writes named results to the
 * pipeline store. The array builders copy their input into memory that NumPy owns, so the source
 * spans may end after the call. The functions all call Python and need the interpreter lock.
 */
#include "core/pipelines/py/bias_tables.hpp"

#include <cstring>

#include <nanobind/ndarray.h>

#include "common/py/import_cache.hpp"
#include "core/pipelines/py/pipeline.hpp"

namespace pellar::core::pipelines::py {

using namespace nb::literals;

namespace {
nb::handle pandas() { return common::py::cached_module("pandas"); }
nb::handle numpy() { return common::py::cached_module("numpy"); }
}  // namespace

nb::object typed_frame(std::span<const TypedColumn> columns, nb::handle index) {
  nb::dict data;
  nb::list names;
  for (const TypedColumn& column : columns) {
    // A null dtype becomes None, which lets pandas infer the type from the values.
    nb::object dtype = column.dtype == nullptr ? nb::none() : nb::object(nb::str(column.dtype));
    data[column.name] = pandas().attr("Series")(column.values, "index"_a = index, "dtype"_a = dtype);
    names.append(column.name);
  }
  // The names list fixes the column order. With no columns the index goes unused and the frame has
  // no rows.
  return pandas().attr("DataFrame")(data, "columns"_a = names);
}

namespace {
// T and dtype must name the same type, so that the view writes into the array that is returned.
template <class T>
nb::object copied_array(std::span<const T> values, const char* dtype) {
  nb::object array = numpy().attr("empty")(values.size(), "dtype"_a = dtype);
  auto view = nb::cast<nb::ndarray<T, nb::ndim<1>, nb::c_contig>>(array);
  // The array from empty is uninitialised until this copy. An empty span may hold a null pointer,
  // which memcpy must not be given even for zero bytes.
  if (!values.empty()) std::memcpy(view.data(), values.data(), values.size() * sizeof(T));
  return array;
}
}  // namespace

nb::object array_of(std::span<const std::int64_t> values) { return copied_array(values, "int64"); }
nb::object array_of(std::span<const double> values) { return copied_array(values, "float64"); }

nb::object bool_array_of(std::span<const std::uint8_t> flags) {
  nb::object array = numpy().attr("zeros")(flags.size(), "dtype"_a = "bool");
  auto view = nb::cast<nb::ndarray<bool, nb::ndim<1>, nb::c_contig>>(array);
  // Any nonzero byte counts as true: 0, 1, 4 becomes False, True, True.
  for (std::size_t i = 0; i < flags.size(); ++i) view.data()[i] = flags[i] != 0;
  return array;
}

// Other number types are cast to int64, so a float 2.7 becomes 2. The returned vector is a copy.
std::vector<std::int64_t> int64_values(nb::handle values) {
  nb::object array = numpy().attr("ascontiguousarray")(values, "dtype"_a = "int64");
  auto view = nb::cast<nb::ndarray<const std::int64_t, nb::ndim<1>, nb::c_contig>>(array);
  return std::vector<std::int64_t>(view.data(), view.data() + view.shape(0));
}

void store_results(nb::handle store, std::initializer_list<std::pair<const char*, nb::object>> results) {
  // Entries are written one by one, so if a write throws, the earlier ones stay in the store.
  for (const auto& [name, value] : results) set_store_entry(store, name, value);
}

nb::object with_column(nb::handle frame, nb::handle name, nb::handle values) {
  nb::dict column;
  column[name] = values;
  // assign returns a new frame and leaves the given one without the change; an existing column of
  // that name is replaced in the result. The name travels as a keyword, so it must be a string.
  return frame.attr("assign")(**column);
}

nb::object with_column(nb::handle frame, const char* name, nb::handle values) {
  return with_column(frame, nb::str(name), values);
}

// The callable must have a __name__; a functools.partial object has none and raises
// AttributeError.
std::string callable_name(nb::handle callable) { return nb::cast<std::string>(nb::str(callable.attr("__name__"))); }

nb::object json_of(nb::handle frame, const char* orient) { return frame.attr("to_json")("orient"_a = orient); }

}  // namespace pellar::core::pipelines::py
