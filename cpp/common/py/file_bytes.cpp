/*
 * Reads a whole file through Python's `open`, closing it explicitly instead of waiting for the
 * file object to be destroyed.
 */
#include "common/py/file_bytes.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::common::py {

nb::bytes read_file_bytes(nb::handle path) {
  nb::object file = cached_module("builtins").attr("open")(path, "rb");
  nb::bytes data;
  try {
    data = nb::borrow<nb::bytes>(file.attr("read")());
  } catch (...) {
    file.attr("close")();
    throw;
  }
  file.attr("close")();
  return data;
}

}  // namespace pellar::common::py
