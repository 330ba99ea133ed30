#include "engine/telemetry/py/utils.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/dotenv.hpp"
#include "common/private_file.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/uuid.hpp"
#include "common/user_dirs.hpp"
#include "engine/telemetry/anonymous_id.hpp"
#include "common/errors.hpp"

namespace pellar::engine::telemetry::py {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppName = "pellar_navlet";

nb::object uuid_from_text(const std::string& text) {
  nb::str stripped = nb::str(text.c_str(), text.size());
  return common::py::uuid_of_text(stripped.attr("strip")());
}

std::string bytes_of(nb::handle object) {
  nb::bytes bytes = nb::cast<nb::bytes>(object);
  return std::string(bytes.c_str(), bytes.size());
}

}  // namespace

nb::object get_stable_node() {
  nb::object node = common::py::cached_module("uuid").attr("getnode")();
  unsigned long long value = nb::cast<unsigned long long>(node);
  // A set multicast bit in the first octet marks the lookup's random value.
  if (((value >> 40) & 0xFF) & 1) return nb::none();
  return node;
}

nb::object get_or_create_fallback_id() {
  fs::path file = fallback_id_file(common::user_config_dir(kAppName));
  if (fs::exists(file)) return uuid_from_text(common::read_text_file(file));
  nb::object fresh = common::py::new_uuid4();
  std::string text = nb::cast<std::string>(nb::str(fresh));
  try {
    // Only into a folder that exists; a concurrent creator's id wins and is used.
    if (fs::is_directory(file.parent_path())) return uuid_from_text(common::write_private_file_once(file, text));
  } catch (const std::exception&) {
    // An id that cannot be saved is still an id, for this call.
  }
  return fresh;
}

nb::object get_anonymous_user_id() {
  // The key first: it makes the configuration folder, so that a fallback id made on the
  // first call is kept too.
  std::string key = anonymous_id_key(common::user_config_dir(kAppName));
  nb::object node = get_stable_node();
  std::string message;
  if (!node.is_none()) {
    message = bytes_of(node.attr("to_bytes")(6, "big"));
  } else {
    message = bytes_of(get_or_create_fallback_id().attr("bytes"));
  }
  std::string id = anonymous_id_bytes(key, message);
  if (id.size() != 16) throw common::InvalidArgument("bytes is not a 16-char string");
  common::UuidBytes bytes{};
  std::copy(id.begin(), id.end(), bytes.begin());
  return common::py::uuid_of_bytes(bytes);
}

}  // namespace pellar::engine::telemetry::py
