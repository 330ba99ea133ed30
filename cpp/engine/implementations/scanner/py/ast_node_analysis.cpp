#include "engine/implementations/scanner/py/ast_parser.hpp"

#include <algorithm>
#include <string_view>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"

#include <nanobind/stl/vector.h>

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
using common::py::text_of;
namespace {

bool is_assignment(NodeKind kind) { return kind == NodeKind::kAssign || kind == NodeKind::kAnnAssign; }

/// The Name nodes read below (and at) `i`, in pre-order.
void load_names(const AstTree& tree, int i, std::vector<int>& out) {
  const AstTree::Node& node = tree.nodes[static_cast<std::size_t>(i)];
  if (node.kind == NodeKind::kName) {
    nb::object ctx = nb::handle(node.object).attr("ctx");
    if (std::string_view(Py_TYPE(ctx.ptr())->tp_name) == "Load") out.push_back(i);
  }
  for (int child : node.children) load_names(tree, child, out);
}

}  // namespace

std::string AstParser::format_func_name(const AstNode& node) {
  std::string source = text_of(node.as_string());
  return source.substr(0, source.find('('));
}

NodeInfo AstParser::parse_node_info(const AstNode& node) {
  NodeInfo info;
  const AstTree& tree = node.tree();
  std::unordered_map<int, std::string> labels;
  auto label_of = [&](int i) -> const std::string& {
    auto found = labels.find(i);
    if (found == labels.end()) found = labels.emplace(i, format_func_name(AstNode(node.tree_ptr(), i))).first;
    return found->second;
  };
  auto name_of = [&](int i) { return text_of(nb::handle(tree.nodes[static_cast<std::size_t>(i)].object).attr("id")); };
  auto parse_call = [&](int call) {
    std::vector<int> names;
    load_names(tree, call, names);
    for (int name : names) {
      if (info.assign_names.empty()) info.assign_names.push_back(name_of(name));
      info.add(name_of(name), label_of(call));
    }
  };
  const NodeKind kind = node.node().kind;
  nb::handle object = node.object();
  if (is_assignment(kind) && !(kind == NodeKind::kAnnAssign && node.attr("value").is_none())) {
    nb::object value = object.attr("value");
    nb::list targets;
    if (kind == NodeKind::kAssign) {
      targets = nb::borrow<nb::list>(object.attr("targets"));
    } else {
      targets.append(object.attr("target"));
    }
    for (nb::handle target : targets) {
      if (kind_of(target.ptr()) == NodeKind::kTuple) {
        for (nb::handle element : target.attr("elts")) {
          info.assign_names.push_back(text_of(AstNode(node.tree_ptr(), tree.index.at(element.ptr())).repr_name()));
        }
      } else {
        info.assign_names.push_back(text_of(AstNode(node.tree_ptr(), tree.index.at(target.ptr())).repr_name()));
      }
    }
    std::vector<int> names;
    load_names(tree, tree.index.at(value.ptr()), names);
    for (int name : names) {
      int labelled = name;
      while (true) {
        const int parent = tree.nodes[static_cast<std::size_t>(labelled)].parent;
        if (parent < 0 || parent == node.index()) break;
        const NodeKind pk = tree.nodes[static_cast<std::size_t>(parent)].kind;
        if (pk != NodeKind::kCall && pk != NodeKind::kAttribute && pk != NodeKind::kExpr &&
            pk != NodeKind::kSubscript && pk != NodeKind::kSlice)
          break;
        labelled = parent;
      }
      info.add(name_of(name), label_of(labelled));
    }
    return info;
  }
  if (kind == NodeKind::kCall) {
    parse_call(node.index());
    return info;
  }
  if (kind == NodeKind::kReturn) {
    info.assign_names.push_back("anon_return");
    nb::object value = object.attr("value");
    if (!value.is_none()) {
      const int v = tree.index.at(value.ptr());
      std::vector<int> names;
      load_names(tree, v, names);
      for (int name : names) info.add(name_of(name), label_of(v));
    }
    return info;
  }
  if (kind == NodeKind::kFor || kind == NodeKind::kAsyncFor) {
    nb::object iter = object.attr("iter");
    const int it = tree.index.at(iter.ptr());
    if (tree.nodes[static_cast<std::size_t>(it)].kind == NodeKind::kCall) {
      parse_call(it);
      return info;
    }
  }
  info.assign_names.push_back("anon_return");
  std::vector<int> names;
  load_names(tree, node.index(), names);
  for (int name : names) info.add(name_of(name), label_of(node.index()));
  return info;
}

bool AstParser::is_tuple_return(const AstNode& node) {
  if (node.node().kind != NodeKind::kAssign) return false;
  nb::handle object = node.object();
  nb::object target = nb::borrow<nb::list>(object.attr("targets"))[0];
  nb::object value = object.attr("value");
  const std::string_view t = Py_TYPE(target.ptr())->tp_name;
  const std::string_view v = Py_TYPE(value.ptr())->tp_name;
  return t == "Tuple" && v == "Tuple" &&
         nb::len(nb::object(target.attr("elts"))) == nb::len(nb::object(value.attr("elts")));
}

bool AstParser::is_list_comprehension(const AstNode& node) {
  if (node.node().kind != NodeKind::kAssign) return false;
  nb::object value = node.object().attr("value");
  const NodeKind kind = kind_of(value.ptr());
  return kind == NodeKind::kComprehension || kind == NodeKind::kLambda;
}

std::vector<AstNode> AstParser::split_tuple_return(const AstNode& node) {
  std::vector<AstNode> out;
  if (!is_tuple_return(node)) return out;
  nb::handle ast = common::py::cached_module("ast");
  nb::handle object = node.object();
  nb::list targets = nb::borrow<nb::list>(nb::borrow<nb::list>(object.attr("targets"))[0].attr("elts"));
  nb::list values = nb::borrow<nb::list>(object.attr("value").attr("elts"));
  for (std::size_t i = 0; i < nb::len(targets); ++i) {
    nb::list one;
    one.append(targets[i]);
    nb::object assign = ast.attr("Assign")("targets"_a = one, "value"_a = values[i], "type_comment"_a = nb::none());
    ast.attr("copy_location")(assign, targets[i]);
    assign.attr("end_lineno") = nb::getattr(values[i], "end_lineno", nb::none());
    assign.attr("end_col_offset") = nb::getattr(values[i], "end_col_offset", nb::none());
    AstNode piece(AstTree::build(assign), 0);
    if (is_tuple_return(piece)) {
      for (AstNode& inner : split_tuple_return(piece)) out.push_back(std::move(inner));
    } else {
      out.push_back(std::move(piece));
    }
  }
  return out;
}

std::string AstParser::get_imports(const std::string& source) {
  auto tree = AstTree::build(common::py::cached_module("ast").attr("parse")(source));
  std::vector<int> work(tree->nodes[0].children);
  std::string out;
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    const NodeKind kind = tree->nodes[static_cast<std::size_t>(i)].kind;
    if (kind == NodeKind::kImport || kind == NodeKind::kImportFrom) {
      if (!out.empty()) out += "\n";
      out += text_of(AstNode(tree, i).as_string());
    }
    const auto& children = tree->nodes[static_cast<std::size_t>(i)].children;
    work.insert(work.end(), children.begin(), children.end());
  }
  return out;
}

nb::object AstParser::find_enclosing_loop(const AstNode& node) {
  const AstTree& tree = node.tree();
  for (int i = node.index(); i >= 0; i = tree.nodes[static_cast<std::size_t>(i)].parent) {
    if (tree.is_loop(i)) return nb::cast(AstNode(node.tree_ptr(), i));
  }
  return nb::none();
}

std::vector<AstNode> AstParser::find_all_enclosing_loops(const AstNode& node) {
  std::vector<AstNode> out;
  const AstTree& tree = node.tree();
  for (int i = node.index(); i >= 0 && !tree.is_function(i); i = tree.nodes[static_cast<std::size_t>(i)].parent) {
    if (tree.is_loop(i)) out.emplace_back(node.tree_ptr(), i);
  }
  return out;
}

std::vector<std::pair<std::string, long>> AstParser::get_loop_iterated_variables(const AstNode& loop) {
  std::vector<std::pair<std::string, long>> out;
  const AstTree& tree = loop.tree();
  auto add = [&](const std::string& name, long line) {
    std::pair<std::string, long> pair{name, line};
    if (std::find(out.begin(), out.end(), pair) == out.end()) out.push_back(std::move(pair));
  };
  std::vector<int> loops{loop.index()};
  while (!loops.empty()) {
    const int l = loops.back();
    loops.pop_back();
    nb::handle object(tree.nodes[static_cast<std::size_t>(l)].object);
    if (tree.nodes[static_cast<std::size_t>(l)].kind != NodeKind::kWhile) {
      const int target = tree.index.at(object.attr("target").ptr());
      std::vector<int> stack{target};
      while (!stack.empty()) {
        const int t = stack.back();
        stack.pop_back();
        const AstTree::Node& n = tree.nodes[static_cast<std::size_t>(t)];
        if (n.kind == NodeKind::kName && n.lineno > 0) add(text_of(nb::handle(n.object).attr("id")), n.lineno);
        stack.insert(stack.end(), n.children.begin(), n.children.end());
      }
    }
    // Loops nested anywhere in the body, not in the `else` part.
    for (nb::handle statement : object.attr("body")) {
      std::vector<int> stack{tree.index.at(statement.ptr())};
      while (!stack.empty()) {
        const int s = stack.back();
        stack.pop_back();
        if (tree.is_loop(s)) loops.push_back(s);
        const auto& children = tree.nodes[static_cast<std::size_t>(s)].children;
        stack.insert(stack.end(), children.begin(), children.end());
      }
    }
  }
  return out;
}

std::vector<std::string> AstParser::get_function_inputs(const AstNode& node) {
  std::vector<std::string> out;
  const AstTree& tree = node.tree();
  std::vector<int> stack{node.index()};
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const AstTree::Node& n = tree.nodes[static_cast<std::size_t>(i)];
    if (n.kind == NodeKind::kCall) {
      nb::handle call(n.object);
      for (nb::handle arg : call.attr("args")) {
        if (kind_of(arg.ptr()) == NodeKind::kName) out.push_back(text_of(arg.attr("id")));
      }
      for (nb::handle keyword : call.attr("keywords")) {
        nb::object value = keyword.attr("value");
        if (kind_of(value.ptr()) == NodeKind::kName) out.push_back(text_of(value.attr("id")));
      }
    }
    stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
  }
  return out;
}

nb::tuple node_info_tuple(const AstNode& node) {
  NodeInfo info = AstParser::parse_node_info(node);
  nb::dict parents;
  for (auto& [name, labels] : info.parent_info) {
    nb::set set;
    for (auto& label : labels) set.add(nb::str(label.c_str()));
    parents[nb::str(name.c_str())] = set;
  }
  return nb::make_tuple(parents, nb::cast(info.assign_names));
}

nb::set loop_iterated_variable_set(const AstNode& loop) {
  nb::set out;
  for (auto& [name, line] : AstParser::get_loop_iterated_variables(loop)) out.add(nb::make_tuple(name, line));
  return out;
}

}  // namespace pellar::engine::implementations::scanner::py
