#include "engine/interfaces/db/py/storage_test_logs.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::engine::interfaces::db::py {
namespace {

// The declared operations do nothing and answer nothing.
nb::object nothing(nb::args, nb::kwargs) { return nb::none(); }

// An abstract operation: a callable that `abc` can mark (native functions take no
// attributes, a partial does) and that callers through the base may still call.
nb::object abstract(const char* name) {
  nb::object function =
      common::py::cached_module("functools").attr("partial")(nb::cpp_function(&nothing, nb::name(name)));
  return common::py::cached_module("abc").attr("abstractmethod")(function);
}

}  // namespace

nb::object make_storage_test_logs(const char* module) {
  nb::module_ abc = common::py::cached_module("abc");
  nb::dict members;
  members["__doc__"] = "The contract of a store of test logs: results go in through `store`, rows come out of `get`.";
  members["__module__"] = module;
  members["__qualname__"] = "StorageTestLogs";
  members["store"] = abstract("store");
  members["get"] = abstract("get");
  return abc.attr("ABCMeta")("StorageTestLogs", nb::make_tuple(abc.attr("ABC")), members);
}

}  // namespace pellar::engine::interfaces::db::py
