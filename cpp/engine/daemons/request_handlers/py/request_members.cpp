#include "engine/daemons/request_handlers/py/request_members.hpp"

#include <string>

#include "common/py/conversions.hpp"

namespace pellar::engine::daemons::request_handlers::py {
namespace {

bool is_of(nb::handle value, MemberKind kind) {
  switch (kind) {
    case MemberKind::kText:
      return PyUnicode_Check(value.ptr()) != 0;
    case MemberKind::kObject:
      return PyDict_Check(value.ptr()) != 0;
    case MemberKind::kAny:
      break;
  }
  return true;
}

// "an llm_chat request", "a run_dsa request".
const char* article(const std::string& action) {
  return action.rfind("llm", 0) == 0 || action.find_first_of("aeiou") == 0 ? "an" : "a";
}

void check_kind(nb::handle value, const char* action, const char* name, MemberKind kind) {
  if (is_of(value, kind)) return;
  const char* what = kind == MemberKind::kText ? "a text" : "an object";
  throw nb::type_error(
      (std::string("The \"") + name + "\" of " + article(action) + " " + action + " request must be " + what + ".")
          .c_str());
}

}  // namespace

nb::object required_member(nb::handle request, const char* action, const char* name, MemberKind kind) {
  nb::object value = common::py::dict_item(request, name);
  if (!value.is_valid()) {
    throw nb::type_error((std::string("The ") + action + " request has no \"" + name + "\".").c_str());
  }
  check_kind(value, action, name, kind);
  return value;
}

nb::object optional_member(nb::handle request, const char* action, const char* name, MemberKind kind) {
  nb::object value = common::py::dict_item(request, name);
  if (value.is_valid()) check_kind(value, action, name, kind);
  return value;
}

}  // namespace pellar::engine::daemons::request_handlers::py
