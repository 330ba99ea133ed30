// The region of a code fix stretched over the statements after it that change its dataset in
// place: what each following statement binds, changes and reads, read off Python's `ast`.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/code_fix.hpp"
#include "common/py/code_utils.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/typed_attributes.hpp"

namespace pellar::common::py {

namespace {

// The name at the root of an assignment target or a called method's object: `frame` of
// `frame.loc[m, "a"]`; empty when the root is no name.
std::string root_name(nb::handle node, nb::handle ast) {
  nb::handle current = node;
  nb::object held;
  while (nb::isinstance(current, ast.attr("Subscript")) || nb::isinstance(current, ast.attr("Attribute"))) {
    held = current.attr("value");
    current = held;
  }
  if (nb::isinstance(current, ast.attr("Name"))) return text_of(current.attr("id"));
  return std::string();
}

void touch_target(nb::handle target, nb::handle ast, StatementTouch& touch) {
  if (nb::isinstance(target, ast.attr("Name"))) {
    touch.rebound.push_back(text_of(target.attr("id")));
  } else if (nb::isinstance(target, ast.attr("Tuple")) || nb::isinstance(target, ast.attr("List"))) {
    for (nb::handle element : target.attr("elts")) touch_target(element, ast, touch);
  } else if (nb::isinstance(target, ast.attr("Starred"))) {
    touch_target(target.attr("value"), ast, touch);
  } else {
    std::string root = root_name(target, ast);
    // A change of no name's value counts as a change of something else.
    touch.changed_in_place.push_back(root.empty() ? std::string("*") : root);
  }
}

// The names `node` reads anywhere in it, once each, in the order met.
std::vector<std::string> names_read_in(nb::handle node, nb::handle ast) {
  std::vector<std::string> read;
  nb::handle load = ast.attr("Load");
  for (nb::handle inner : ast.attr("walk")(node)) {
    if (!nb::isinstance(inner, ast.attr("Name")) || !nb::isinstance(inner.attr("ctx"), load)) continue;
    std::string name = text_of(inner.attr("id"));
    if (std::find(read.begin(), read.end(), name) == read.end()) read.push_back(std::move(name));
  }
  return read;
}

StatementTouch touch_of(nb::handle statement, nb::handle ast);

// A loop, a condition, a `with` or a `try`: what the statements of its blocks do, and the
// names its loop binds.
std::optional<StatementTouch> compound_touch(nb::handle statement, nb::handle ast) {
  const bool loop = nb::isinstance(statement, ast.attr("For")) || nb::isinstance(statement, ast.attr("AsyncFor"));
  if (!loop && !nb::isinstance(statement, ast.attr("While")) && !nb::isinstance(statement, ast.attr("If")) &&
      !nb::isinstance(statement, ast.attr("With")) && !nb::isinstance(statement, ast.attr("Try"))) {
    return std::nullopt;
  }
  StatementTouch touch;
  if (loop) touch_target(statement.attr("target"), ast, touch);
  if (nb::isinstance(statement, ast.attr("With"))) {
    for (nb::handle item : statement.attr("items")) {
      nb::object bound = item.attr("optional_vars");
      if (!bound.is_none()) touch_target(bound, ast, touch);
    }
  }
  bool neutral = true;
  for (const char* field : {"body", "orelse", "finalbody"}) {
    nb::object block = nb::getattr(statement, field, nb::none());
    if (!PyList_Check(block.ptr())) continue;
    for (nb::handle inner : block) {
      StatementTouch part = touch_of(inner, ast);
      neutral = neutral && part.neutral;
      touch.rebound.insert(touch.rebound.end(), part.rebound.begin(), part.rebound.end());
      touch.changed_in_place.insert(touch.changed_in_place.end(), part.changed_in_place.begin(),
                                    part.changed_in_place.end());
    }
  }
  // A handler of a `try` may do anything: what it does is not followed.
  if (nb::isinstance(statement, ast.attr("Try")) && nb::len(nb::object(statement.attr("handlers"))) > 0) {
    touch.changed_in_place.push_back("*");
  }
  touch.neutral = neutral;
  touch.read = names_read_in(statement, ast);
  return touch;
}

StatementTouch touch_of(nb::handle statement, nb::handle ast) {
  if (std::optional<StatementTouch> compound = compound_touch(statement, ast)) return *compound;
  StatementTouch touch;
  touch.read = names_read_in(statement, ast);
  if (nb::isinstance(statement, ast.attr("Assign"))) {
    for (nb::handle target : statement.attr("targets")) touch_target(target, ast, touch);
  } else if (nb::isinstance(statement, ast.attr("AugAssign")) ||
             (nb::isinstance(statement, ast.attr("AnnAssign")) && !statement.attr("value").is_none())) {
    touch_target(statement.attr("target"), ast, touch);
  } else if (nb::isinstance(statement, ast.attr("Delete"))) {
    for (nb::handle target : statement.attr("targets")) touch_target(target, ast, touch);
  } else if (nb::isinstance(statement, ast.attr("Expr")) && nb::isinstance(statement.attr("value"), ast.attr("Call"))) {
    nb::object call = statement.attr("value");
    nb::object function = call.attr("func");
    // A call of a plain function (`print(frame.shape)`) changes no dataset of its own.
    touch.neutral = nb::isinstance(function, ast.attr("Name"));
    if (!nb::isinstance(function, ast.attr("Attribute"))) return touch;
    bool in_place = false;
    for (nb::handle keyword : call.attr("keywords")) {
      nb::object value = keyword.attr("value");
      in_place =
          in_place || (!keyword.attr("arg").is_none() && text_of(keyword.attr("arg")) == "inplace" &&
                       nb::isinstance(value, ast.attr("Constant")) && value.attr("value").is(nb::handle(Py_True)));
    }
    const std::string method = text_of(function.attr("attr"));
    if (in_place || method == "insert" || method == "update" || method == "pop" || method == "append" ||
        method == "extend") {
      std::string root = root_name(function.attr("value"), ast);
      touch.changed_in_place.push_back(root.empty() ? std::string("*") : root);
    }
  } else if (nb::isinstance(statement, ast.attr("Pass"))) {
    touch.neutral = true;
  }
  return touch;
}

// The statements after the one at (line, byte column) in its block, or nothing when no
// statement of the tree starts there.
std::optional<std::vector<nb::object>> statements_after(nb::handle tree, std::int64_t line, std::int64_t column,
                                                        nb::handle ast) {
  nb::list pending;
  pending.append(tree);
  while (nb::len(pending) > 0) {
    nb::object node = pending.attr("pop")();
    for (const char* field : {"body", "orelse", "finalbody"}) {
      nb::object block = nb::getattr(node, field, nb::none());
      if (!PyList_Check(block.ptr())) continue;
      const std::size_t size = nb::len(block);
      for (std::size_t i = 0; i < size; ++i) {
        nb::object statement = nb::borrow<nb::list>(block)[i];
        if (nb::cast<std::int64_t>(statement.attr("lineno")) == line &&
            nb::cast<std::int64_t>(statement.attr("col_offset")) == column) {
          std::vector<nb::object> after;
          for (std::size_t j = i + 1; j < size; ++j) after.push_back(nb::borrow<nb::list>(block)[j]);
          return after;
        }
      }
    }
    for (nb::handle child : ast.attr("iter_child_nodes")(node)) pending.append(child);
  }
  return std::nullopt;
}

}  // namespace

CodeFixRegion region_with_in_place_changes(const CodeFixRegion& region, nb::handle node, nb::handle names,
                                           nb::handle source) {
  nb::object line = nb::getattr(node, "lineno", nb::none());
  nb::object column = nb::getattr(node, "col_offset", nb::none());
  if (line.is_none() || column.is_none()) return region;
  nb::object file = region.file;
  nb::object text = file.is_none() ? nb::borrow(source) : nb::object(module_source(file));
  nb::module_ ast = cached_module("ast");
  nb::object tree;
  try {
    tree = ast.attr("parse")(text);
  } catch (nb::python_error& e) {
    // A text edited since the scan that no longer parses keeps the statement's own region.
    if (!e.matches(PyExc_SyntaxError)) throw;
    return region;
  }
  std::optional<std::vector<nb::object>> after =
      statements_after(tree, attribute_value<std::int64_t>(node, "lineno", line, "an integer"),
                       attribute_value<std::int64_t>(node, "col_offset", column, "an integer"), ast);
  if (!after || after->empty()) return region;
  std::vector<StatementTouch> touches;
  for (const nb::object& statement : *after) touches.push_back(touch_of(statement, ast));
  std::set<std::string> wanted;
  for (nb::handle name : names) wanted.insert(text_of(name));
  const std::size_t count = in_place_stretch(touches, wanted);
  if (count == 0) return region;
  nb::handle last = (*after)[count - 1];
  std::u32string full = ucs4_of(text);
  nb::list parser_lines;
  std::vector<std::u32string_view> pieces = split_code_lines(full);
  for (auto piece : pieces) parser_lines.append(str_from_ucs4(piece));
  const std::int64_t end_line = nb::cast<std::int64_t>(last.attr("end_lineno"));
  const std::int64_t end_column =
      char_column(parser_lines, end_line, nb::cast<std::int64_t>(last.attr("end_col_offset")));
  // The code shown is the stretch as it stands in the text, from the statement to the last
  // line that changes its dataset.
  std::u32string code;
  for (std::int64_t i = region.start_line; i <= end_line && i <= static_cast<std::int64_t>(pieces.size()); ++i) {
    std::u32string_view piece = pieces[static_cast<std::size_t>(i - 1)];
    if (i == end_line)
      piece = piece.substr(0, std::min<std::size_t>(piece.size(), static_cast<std::size_t>(end_column)));
    if (i == region.start_line) {
      piece = piece.substr(std::min<std::size_t>(piece.size(), static_cast<std::size_t>(region.start_column)));
    }
    code.append(piece);
  }
  return CodeFixRegion(str_from_ucs4(code), region.start_line, region.start_column, end_line, end_column, file);
}

}  // namespace pellar::common::py
