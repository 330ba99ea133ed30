/*
 * Checks loosely typed Python input into the records of a code-fix run and turns records back into
 * dicts and reprs. Validation gathers its findings in one `RecordErrors` and raises at the end, so
 * a caller learns of several bad fields at once. `CodeFixOutput::model_validate` hands list items
 * that are not yet records to `SingleCodeFix::collect_fields` with a path prefix; a single fix
 * uses the same method with an empty prefix.
 */
#include "agent/py/code_fix_records.hpp"

#include <nlohmann/json.hpp>

#include "agent/code_fix_schema.hpp"
#include "common/py/gc_slots.hpp"
#include "common/py/json_codec.hpp"
#include "common/py/record_errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::agent::py {
std::string repr_of(nb::handle value) { return nb::cast<std::string>(nb::repr(value)); }

// An invalid handle means the field is absent, which keeps it apart from a field that holds None.
// A dict is searched by key and never by attribute, so a missing key such as `items` does not
// return the dict's method.
nb::object record_field(nb::handle value, const char* name) {
  if (PyDict_Check(value.ptr())) {
    PyObject* item = PyDict_GetItemString(value.ptr(), name);
    return item == nullptr ? nb::object() : nb::borrow(item);
  }
  if (nb::hasattr(value, name)) return value.attr(name);
  return nb::object();
}

std::string FullCodeContext::repr() const {
  return common::str_cat(
      "FullCodeContext(original_code=", repr_of(original_code), ", code_fix_regions=", repr_of(code_fix_regions),
      ", test_result_metadata=", repr_of(test_result_metadata), ", dataset_metadata=", repr_of(dataset_metadata),
      ", code_scan_results=", repr_of(code_scan_results), ")");
}

// Reports the owned references to the cycle collector. A member added to the record must be listed
// both here and in `clear`, or a cycle through it may never be freed.
int FullCodeContext::traverse(visitproc visit, void* arg) const {
  return common::py::visit_all(visit, arg, original_code, code_fix_regions, test_result_metadata, dataset_metadata,
                               code_scan_results);
}

void FullCodeContext::clear() {
  original_code = nb::object();
  code_fix_regions = nb::object();
  test_result_metadata = nb::object();
  dataset_metadata = nb::object();
  code_scan_results = nb::object();
}

// Returns a partly filled record when something is wrong, so the caller must call `raise_if_any`
// before using the result. The prefix ends in a dot: with `code_fixes.2.` a bad id is named
// `code_fixes.2.object_id`, and an item that is no dict is named `code_fixes.2`.
SingleCodeFix SingleCodeFix::collect_fields(nb::handle value, common::py::RecordErrors& errors,
                                            const std::string& prefix) {
  SingleCodeFix fix;
  if (!PyDict_Check(value.ptr())) {
    errors.add(prefix.empty() ? "(root)" : prefix.substr(0, prefix.size() - 1),
               "Input should be a valid dictionary or instance of SingleCodeFix");
    return fix;
  }
  nb::object object_id = record_field(value, "object_id");
  if (!object_id.is_valid()) {
    errors.add(prefix + "object_id", "Field required");
  } else if (!PyLong_Check(object_id.ptr()) || PyBool_Check(object_id.ptr())) {
    // True and False land here too, since Python's bool is a kind of int and would otherwise
    // become 1 or 0.
    errors.add(prefix + "object_id", "Input should be a valid integer");
  } else {
    int overflow = 0;
    fix.object_id = PyLong_AsLongLongAndOverflow(object_id.ptr(), &overflow);
    if (overflow != 0) errors.add(prefix + "object_id", "Input should be an integer of 64 bits");
  }
  auto text_field = [&](const char* name, std::string& out) {
    nb::object text = record_field(value, name);
    if (!text.is_valid()) {
      errors.add(prefix + name, "Field required");
    } else if (!PyUnicode_Check(text.ptr())) {
      errors.add(prefix + name, "Input should be a valid string");
    } else {
      out = nb::cast<std::string>(text);
    }
  };
  text_field("code_fix", fix.code_fix);
  text_field("code_fix_description", fix.code_fix_description);
  return fix;
}

SingleCodeFix SingleCodeFix::model_validate(nb::handle value) {
  SingleCodeFix* same = nullptr;
  // A record is copied without fresh checks. The null test is needed because None can be cast to a
  // pointer, as null.
  if (nb::try_cast<SingleCodeFix*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  SingleCodeFix fix = collect_fields(value, errors, "");
  errors.raise_if_any("SingleCodeFix");
  return fix;
}

nb::dict SingleCodeFix::model_dump() const {
  nb::dict out;
  out["object_id"] = object_id;
  out["code_fix"] = code_fix;
  out["code_fix_description"] = code_fix_description;
  return out;
}

std::string SingleCodeFix::repr() const {
  return common::str_cat("SingleCodeFix(object_id=", object_id, ", code_fix=", repr_of(nb::str(code_fix.c_str())),
                         ", code_fix_description=", repr_of(nb::str(code_fix_description.c_str())), ")");
}

CodeFixOutput CodeFixOutput::model_validate(nb::handle value) {
  CodeFixOutput* same = nullptr;
  if (nb::try_cast<CodeFixOutput*>(value, same) && same != nullptr) return *same;
  common::py::RecordErrors errors;
  CodeFixOutput output;
  nb::object fixes = PyDict_Check(value.ptr()) ? record_field(value, "code_fixes") : nb::object();
  if (!PyDict_Check(value.ptr())) {
    errors.add("(root)", "Input should be a valid dictionary or instance of CodeFixOutput");
  } else if (!fixes.is_valid()) {
    errors.add("code_fixes", "Field required");
  } else if (!PyList_Check(fixes.ptr()) && !PyTuple_Check(fixes.ptr())) {
    errors.add("code_fixes", "Input should be a valid list");
  } else {
    std::size_t index = 0;
    for (nb::handle item : fixes) {
      SingleCodeFix* same = nullptr;
      if (nb::try_cast<SingleCodeFix*>(item, same) && same != nullptr) {
        output.code_fixes.append(nb::cast(*same));
      } else {
        output.code_fixes.append(
            nb::cast(SingleCodeFix::collect_fields(item, errors, common::str_cat("code_fixes.", index, "."))));
      }
      // Counts ready records as well as mappings, so the number in an error path is the item's
      // place in the input, from 0.
      ++index;
    }
  }
  errors.raise_if_any("CodeFixOutput");
  return output;
}

nb::object CodeFixOutput::model_json_schema() { return common::py::json_loads(code_fix_output_schema().dump()); }

nb::dict CodeFixOutput::model_dump() const {
  nb::list fixes;
  // The list itself is untyped, so an item that is not a `SingleCodeFix` makes the cast throw
  // here.
  for (nb::handle fix : code_fixes) fixes.append(nb::cast<const SingleCodeFix&>(fix).model_dump());
  nb::dict out;
  out["code_fixes"] = fixes;
  return out;
}

std::string CodeFixOutput::repr() const {
  return common::str_cat("CodeFixOutput(code_fixes=", repr_of(code_fixes), ")");
}

int CodeFixOutput::traverse(visitproc visit, void* arg) const { return common::py::visit_all(visit, arg, code_fixes); }
// A new empty list, not a null handle, keeps `code_fixes` usable as a list after clearing.
void CodeFixOutput::clear() { code_fixes = nb::list(); }

}  // namespace pellar::agent::py
