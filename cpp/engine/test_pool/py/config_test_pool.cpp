#include "engine/test_pool/py/config_test_pool.hpp"

#include <filesystem>
#include <vector>

#include "common/py/file_bytes.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/json_codec.hpp"
#include "engine/entities/names.hpp"
#include "engine/entities/py/field_reader.hpp"
#include "engine/entities/test_config/category.hpp"
#include "engine/entities/test_config/py/entity_test.hpp"

namespace pellar::engine::test_pool::py {
namespace {

namespace fs = std::filesystem;
using entities::test_config::kCategoryMembers;

fs::path config_folder() {
  // Looked up at each load: a host or test may replace the module's __file__ to move the pool.
  nb::object module = common::py::import_module(kConfigTestPoolModule);
  std::string file = nb::cast<std::string>(nb::str(module.attr("__file__")));
  return fs::path(file).parent_path() / "config";
}

}  // namespace

nb::object make_category_test_lookup_alias() {
  nb::handle typing = common::py::cached_module("typing");
  nb::object category = entities::py::text_enum_type("Category");
  nb::handle entity_type = nb::type<entities::test_config::py::EntityTest>();
  return typing.attr("Dict")[nb::make_tuple(category, typing.attr("List")[entity_type])];
}

nb::list ConfigTestPool::load_config(nb::handle config_path) {
  // Read by the native JSON reader, which no code of the process can rebind.
  nb::bytes data = common::py::read_file_bytes(config_path);
  nb::object document = common::py::json_loads(std::string_view(data.c_str(), data.size()));
  nb::object tests = document["tests"];
  if (!nb::isinstance<nb::list>(tests)) {
    throw nb::type_error("the member \"tests\" of a test-pool file must be a list of test configurations");
  }
  nb::list result;
  nb::handle entity_type = nb::type<entities::test_config::py::EntityTest>();
  for (nb::handle item : tests) result.append(entity_type.attr("model_validate")(item));
  return result;
}

nb::list ConfigTestPool::load_configs() {
  nb::list result;
  fs::path folder = config_folder();
  std::error_code error;
  if (!fs::is_directory(folder, error)) return result;
  // Directory-listing order, as the operating system yields it; the pool does not sort.
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  for (const fs::path& file : files) {
    nb::list tests = load_config(nb::str(file.string().c_str()));
    for (nb::handle test : tests) result.append(test);
  }
  return result;
}

nb::dict ConfigTestPool::create_lookup_dict(nb::handle configs) {
  nb::dict lookup;
  std::vector<nb::object> members;
  for (const auto& member : kCategoryMembers) {
    members.push_back(entities::py::enum_member("Category", member.value));
    lookup[members.back()] = nb::list();
  }
  for (nb::handle test : configs) {
    nb::object category = test.attr("category");
    for (const nb::object& member : members) {
      if (member.equal(category)) {
        nb::borrow<nb::list>(lookup[member]).append(test);
        break;
      }
    }
  }
  return lookup;
}

nb::dict ConfigTestPool::lookup_dict() {
  if (nb::len(lookup_dict_) == 0) lookup_dict_ = create_lookup_dict(load_configs());
  return lookup_dict_;
}

nb::list ConfigTestPool::list_all_configs() {
  if (nb::len(all_configs_) == 0) {
    nb::dict lookup = lookup_dict();
    nb::list collected;
    for (const auto& member : kCategoryMembers) {
      nb::object key = entities::py::enum_member("Category", member.value);
      for (nb::handle test : nb::borrow<nb::list>(lookup[key])) collected.append(test);
    }
    all_configs_ = collected;
  }
  // Equal copies (same JSON form) collapse to one.
  all_configs_ = entities::py::new_list(entities::py::new_set(all_configs_));
  return all_configs_;
}

int ConfigTestPool::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, lookup_dict_, all_configs_);
}

void ConfigTestPool::clear() {
  lookup_dict_.clear();
  all_configs_.clear();
}

}  // namespace pellar::engine::test_pool::py
