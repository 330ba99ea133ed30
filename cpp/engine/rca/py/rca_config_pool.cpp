/*
 * Builds a pool of validated recommender records from JSON text or from the files of a folder,
 * then answers lookups by test name. The constructor decides by the type of its argument between
 * `load_folder` and `load_text`; the folder route hands each file's bytes to the text route, so
 * both share one decoding and validation path. Loading fills `cfgs`, and the name index
 * `cfgs_lookup` is derived from it once at the end.
 */
#include "engine/rca/py/rca_config_pool.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "common/py/file_bytes.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/package_folder.hpp"
#include "common/py/python_errors.hpp"
#include "common/record_validation_error.hpp"
#include "engine/entities/rca_config/py/rca_config.hpp"
#include "engine/rca/config_pool_files.hpp"

namespace pellar::engine::rca::py {
namespace {

namespace fs = std::filesystem;
using entities::rca_config::py::RCARecommenderConfig;

// The folder is returned as a `pathlib.Path` because the constructor recognises folders by type;
// as a plain str it would be parsed as JSON.
nb::object default_folder() {
  const fs::path folder = common::py::package_folder() / "engine" / "rca" / "config";
  return common::py::cached_module("pathlib").attr("Path")(folder.string());
}

bool is_path_value(nb::handle value) { return nb::isinstance(value, common::py::cached_module("os").attr("PathLike")); }

// Validates one pool text (UTF-8 JSON). Text that is no JSON at all is a validation
// error of the pool's records like any other, not a bare decoding error.
std::vector<RCARecommenderConfig> validate_pool_text(std::string_view text) {
  try {
    return RCARecommenderConfig::validate_list_json(text);
  } catch (nb::python_error& e) {
    // Only a decoding error is reworded; other Python errors, such as those of a validator, pass
    // through unchanged.
    if (!e.matches(common::py::cached_module("json").attr("JSONDecodeError"))) throw;
    std::string message = "Invalid JSON: " + nb::cast<std::string>(nb::str(common::py::exception_value(e)));
    throw common::RecordValidationError("list[RCARecommenderConfig]", {{{}, message}});
  }
}

}  // namespace

RCAConfigTestPool::RCAConfigTestPool(nb::handle config_or_path) {
  nb::object source = config_or_path.is_none() ? default_folder() : nb::borrow(config_or_path);
  if (is_path_value(source)) {
    load_folder(source);
  } else {
    load_text(source);
  }
  // Indexing in load order lets a later record replace an earlier one: two records named "a" give
  // two entries in `cfgs` but one in the lookup. Both containers refer to the same Python object.
  for (nb::handle entry : cfgs)
    cfgs_lookup[nb::str(nb::cast<const RCARecommenderConfig&>(entry).test_name.c_str())] = entry;
}

void RCAConfigTestPool::load_text(nb::handle text) {
  // File contents arrive as bytes and are decoded strictly as UTF-8, whatever the host's locale.
  nb::object decoded = nb::isinstance<nb::bytes>(text) ? text.attr("decode")("utf-8") : nb::borrow(text);
  std::string data = nb::cast<std::string>(decoded);
  // The whole text is validated before the loop starts, so a text with a bad record adds nothing
  // to `cfgs`.
  for (RCARecommenderConfig& entry : validate_pool_text(data)) cfgs.append(nb::cast(std::move(entry)));
}

void RCAConfigTestPool::load_folder(nb::handle path) {
  fs::path folder(nb::cast<std::string>(common::py::cached_module("os").attr("fsdecode")(path)));
  for (const fs::path& file : pool_files(folder)) {
    nb::bytes data = common::py::read_file_bytes(nb::str(file.string().c_str()));
    load_text(data);
  }
}

nb::object RCAConfigTestPool::getitem(nb::handle index) const {
  // The reference is borrowed, and null means either a missing key or a failed lookup;
  // `PyErr_Occurred` tells them apart. An unhashable index thus raises TypeError here, while
  // `contains` answers false.
  PyObject* entry = PyDict_GetItemWithError(cfgs_lookup.ptr(), index.ptr());
  if (entry == nullptr) {
    if (PyErr_Occurred()) throw nb::python_error();
    PyErr_SetObject(PyExc_KeyError, index.ptr());
    throw nb::python_error();
  }
  return nb::borrow(entry);
}

bool RCAConfigTestPool::contains(nb::handle index) const {
  int found = PyDict_Contains(cfgs_lookup.ptr(), index.ptr());
  if (found < 0) {
    // An unhashable index names no test.
    PyErr_Clear();
    return false;
  }
  return found == 1;
}

// Counts distinct test names, so it can be smaller than the length of `cfgs`.
std::size_t RCAConfigTestPool::size() const { return nb::len(cfgs_lookup); }

int RCAConfigTestPool::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, cfgs, cfgs_lookup);
}

void RCAConfigTestPool::clear() {
  cfgs.clear();
  cfgs_lookup.clear();
}

}  // namespace pellar::engine::rca::py
