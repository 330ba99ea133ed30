#include "engine/implementations/scanner/py/ast_parser.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"

#include <nanobind/stl/vector.h>

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
using common::py::text_of;
namespace {

NodeKind kind_of_name(std::string_view name) {
  static const std::unordered_map<std::string_view, NodeKind> kinds{{"Module", NodeKind::kModule},
                                                                    {"Expr", NodeKind::kExpr},
                                                                    {"Assign", NodeKind::kAssign},
                                                                    {"AnnAssign", NodeKind::kAnnAssign},
                                                                    {"AugAssign", NodeKind::kAugAssign},
                                                                    {"Return", NodeKind::kReturn},
                                                                    {"For", NodeKind::kFor},
                                                                    {"AsyncFor", NodeKind::kAsyncFor},
                                                                    {"While", NodeKind::kWhile},
                                                                    {"If", NodeKind::kIf},
                                                                    {"With", NodeKind::kWith},
                                                                    {"AsyncWith", NodeKind::kAsyncWith},
                                                                    {"FunctionDef", NodeKind::kFunctionDef},
                                                                    {"AsyncFunctionDef", NodeKind::kAsyncFunctionDef},
                                                                    {"Call", NodeKind::kCall},
                                                                    {"Name", NodeKind::kName},
                                                                    {"Tuple", NodeKind::kTuple},
                                                                    {"Attribute", NodeKind::kAttribute},
                                                                    {"Subscript", NodeKind::kSubscript},
                                                                    {"Slice", NodeKind::kSlice},
                                                                    {"ListComp", NodeKind::kComprehension},
                                                                    {"GeneratorExp", NodeKind::kComprehension},
                                                                    {"SetComp", NodeKind::kComprehension},
                                                                    {"DictComp", NodeKind::kComprehension},
                                                                    {"Lambda", NodeKind::kLambda},
                                                                    {"Import", NodeKind::kImport},
                                                                    {"ImportFrom", NodeKind::kImportFrom},
                                                                    {"keyword", NodeKind::kKeyword},
                                                                    {"Starred", NodeKind::kStarred}};
  auto found = kinds.find(name);
  return found == kinds.end() ? NodeKind::kOther : found->second;
}

int int_attr(nb::handle object, const char* name, int fallback) {
  nb::object value = nb::getattr(object, name, nb::none());
  return value.is_none() ? fallback : nb::cast<int>(value);
}

struct CapturedKind {
  NodeKind kind;
  const char* ast_name;
};

// The statement kinds that own lines in the line map, in the order of the parser's class
// constant `NODE_TYPES_TO_CAPTURE`, with the names of their classes in the interpreter's `ast`.
constexpr std::array<CapturedKind, 7> kNodeTypesToCapture{{{NodeKind::kExpr, "Expr"},
                                                           {NodeKind::kAssign, "Assign"},
                                                           {NodeKind::kReturn, "Return"},
                                                           {NodeKind::kFor, "For"},
                                                           {NodeKind::kIf, "If"},
                                                           {NodeKind::kWith, "With"},
                                                           {NodeKind::kAsyncWith, "AsyncWith"}}};

bool owns_lines(NodeKind kind) {
  // `async for` is a kind of `For` here, though `ast` has a class of its own for it.
  if (kind == NodeKind::kAsyncFor) return true;
  return std::any_of(kNodeTypesToCapture.begin(), kNodeTypesToCapture.end(),
                     [kind](const CapturedKind& captured) { return captured.kind == kind; });
}

/// The statements a value can be assigned by that are not kinds of `Assign`: they own no
/// line of the line map, but the scan's own view reads the value they receive.
bool receiving_assignment(const AstTree::Node& node) {
  if (node.kind == NodeKind::kAugAssign) return true;
  return node.kind == NodeKind::kAnnAssign && !nb::getattr(nb::handle(node.object), "value", nb::none()).is_none();
}

/// The owner of each line, the last write winning: a node writes its range before its
/// children, siblings in source order, so the innermost and last statement owns a line.
/// With `assignments`, augmented and annotated assignments own their lines too.
std::unordered_map<long, int> line_owners(const AstTree& tree, bool assignments) {
  std::unordered_map<long, int> owners;
  std::vector<int> work{0};
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    const AstTree::Node& node = tree.nodes[static_cast<std::size_t>(i)];
    if ((owns_lines(node.kind) || (assignments && receiving_assignment(node))) && node.lineno > 0) {
      int last = node.end_lineno;
      if (node.kind == NodeKind::kIf) {
        nb::list body = nb::borrow<nb::list>(nb::handle(node.object).attr("body"));
        const int body_first = int_attr(body[0], "lineno", node.lineno);
        last = body_first == node.lineno ? node.lineno : int_attr(body[nb::len(body) - 1], "end_lineno", node.lineno);
      }
      for (long line = node.lineno; line <= last; ++line) owners[line] = i;
    } else if (tree.is_function(i) && node.lineno > 0) {
      owners[node.lineno] = i;
    }
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) work.push_back(*it);
  }
  return owners;
}

std::string first_line(const std::string& source) { return source.substr(0, source.find('\n')); }

}  // namespace

// Per node class, its kind; the classes are the interpreter's own and live as long as it.
NodeKind kind_of(PyObject* node) {
  static std::unordered_map<PyTypeObject*, NodeKind> by_type;
  PyTypeObject* type = Py_TYPE(node);
  auto found = by_type.find(type);
  if (found != by_type.end()) return found->second;
  const NodeKind kind = kind_of_name(type->tp_name);
  by_type.emplace(type, kind);
  return kind;
}

nb::tuple AstParser::node_types_to_capture() {
  nb::handle ast = common::py::cached_module("ast");
  nb::list kinds;
  for (const CapturedKind& captured : kNodeTypesToCapture) kinds.append(ast.attr(captured.ast_name));
  return nb::tuple(kinds);
}

bool AstTree::is_loop(int i) const {
  const NodeKind kind = nodes[static_cast<std::size_t>(i)].kind;
  return kind == NodeKind::kFor || kind == NodeKind::kAsyncFor || kind == NodeKind::kWhile;
}

bool AstTree::is_function(int i) const {
  const NodeKind kind = nodes[static_cast<std::size_t>(i)].kind;
  return kind == NodeKind::kFunctionDef || kind == NodeKind::kAsyncFunctionDef;
}

std::shared_ptr<AstTree> AstTree::build(nb::object root) {
  auto tree = std::make_shared<AstTree>();
  tree->root = std::move(root);
  nb::handle ast_type = common::py::cached_module("ast").attr("AST");
  nb::handle context_type = common::py::cached_module("ast").attr("expr_context");
  struct Pending {
    PyObject* object;
    int parent;
  };
  std::vector<Pending> work{{tree->root.ptr(), -1}};
  while (!work.empty()) {
    Pending item = work.back();
    work.pop_back();
    nb::handle object(item.object);
    const int index = static_cast<int>(tree->nodes.size());
    Node node{item.object,
              item.parent,
              kind_of(item.object),
              int_attr(object, "lineno", -1),
              int_attr(object, "end_lineno", -1),
              {}};
    if (node.kind == NodeKind::kFunctionDef || node.kind == NodeKind::kAsyncFunctionDef) {
      // The first line of a decorated function is its first decorator's, as its code says.
      for (nb::handle decorator : object.attr("decorator_list")) {
        node.lineno = std::min(node.lineno, int_attr(decorator, "lineno", node.lineno));
      }
    }
    tree->nodes.push_back(std::move(node));
    tree->index.emplace(item.object, index);
    if (item.parent >= 0) tree->nodes[static_cast<std::size_t>(item.parent)].children.push_back(index);
    // Children in field order: pushed in reverse so that they are indexed in order.
    std::vector<PyObject*> children;
    for (nb::handle field : object.attr("_fields")) {
      nb::object value = nb::getattr(object, field, nb::none());
      if (PyList_Check(value.ptr())) {
        for (nb::handle element : value) {
          if (nb::isinstance(element, ast_type) && !nb::isinstance(element, context_type)) {
            children.push_back(element.ptr());
          }
        }
      } else if (nb::isinstance(value, ast_type) && !nb::isinstance(value, context_type)) {
        children.push_back(value.ptr());
      }
    }
    for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back({*it, index});
  }
  return tree;
}

nb::str AstNode::as_string() const { return nb::str(common::py::cached_module("ast").attr("unparse")(object())); }

nb::str AstNode::repr_name() const {
  switch (node().kind) {
    case NodeKind::kName:
      return nb::str(object().attr("id"));
    case NodeKind::kAttribute:
      return nb::str(object().attr("attr"));
    case NodeKind::kFunctionDef:
    case NodeKind::kAsyncFunctionDef:
      return nb::str(object().attr("name"));
    default:
      return nb::str("");
  }
}

nb::object AstNode::parent() const {
  const int parent = node().parent;
  if (parent < 0) return nb::none();
  return nb::cast(AstNode(tree_, parent));
}

nb::list AstNode::node_ancestors() const {
  nb::list out;
  for (int i = node().parent; i >= 0; i = tree_->nodes[static_cast<std::size_t>(i)].parent) {
    out.append(nb::cast(AstNode(tree_, i)));
  }
  return out;
}

nb::str AstNode::kind_name() const { return nb::str(Py_TYPE(object().ptr())->tp_name); }

void NodeInfo::add(const std::string& name, const std::string& label) {
  for (auto& [key, labels] : parent_info) {
    if (key != name) continue;
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    return;
  }
  parent_info.push_back({name, {label}});
}

void AstParser::parse_source(const std::string& source) {
  nb::object root = common::py::cached_module("ast").attr("parse")(source);
  auto tree = AstTree::build(std::move(root));
  tree_ = tree;
  // The line map proper, and the scan's view, in which the assignments that are not kinds
  // of `Assign` own their lines too, so that a value returned into `df: T = load()` or
  // `total += part()` is recorded and named like one returned into `df = load()`.
  mapped_ = line_owners(*tree, false);
  const std::unordered_map<long, int> owners = line_owners(*tree, true);
  lines_.clear();
  std::unordered_map<int, LineInfo> described;
  for (const auto& [line, owner] : owners) {
    auto found = described.find(owner);
    if (found == described.end()) found = described.emplace(owner, describe(owner)).first;
    lines_.emplace(line, found->second);
  }
}

LineInfo AstParser::describe(int i) const {
  LineInfo info;
  info.node = i;
  const AstNode node(tree_, i);
  for (int at = i; at >= 0; at = tree_->nodes[static_cast<std::size_t>(at)].parent) {
    if (tree_->is_function(at)) {
      info.func_name = text_of(AstNode(tree_, at).repr_name());
      break;
    }
  }
  info.comprehension = is_list_comprehension(node);
  std::vector<AstNode> loops = find_all_enclosing_loops(node);
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    info.loop_entries.push_back(first_line(text_of(it->as_string())) + ",#" + std::to_string(it->node().lineno));
  }
  nb::object loop = find_enclosing_loop(node);
  if (!loop.is_none()) info.loop_vars = get_loop_iterated_variables(nb::cast<const AstNode&>(loop));
  return info;
}

const LineInfo* AstParser::line(long line) const {
  auto found = lines_.find(line);
  return found == lines_.end() ? nullptr : &found->second;
}

nb::object AstParser::node_at(long line) const {
  auto found = mapped_.find(line);
  return found == mapped_.end() ? nb::none() : nb::cast(AstNode(tree_, found->second));
}

nb::dict AstParser::line_mappings() const {
  nb::dict out;
  std::vector<long> keys;
  for (const auto& [line, owner] : mapped_) keys.push_back(line);
  std::sort(keys.begin(), keys.end());
  for (long line : keys) out[nb::int_(line)] = node_at(line);
  return out;
}

std::string AstParser::get_func_name(long line) const {
  auto found = mapped_.find(line);
  if (found == mapped_.end()) return "main";
  for (int at = found->second; at >= 0; at = tree_->nodes[static_cast<std::size_t>(at)].parent) {
    if (tree_->is_function(at)) return text_of(AstNode(tree_, at).repr_name());
  }
  return "main";
}

std::string AstParser::scan_func_name(long line) const {
  const LineInfo* info = this->line(line);
  return info == nullptr ? std::string("main") : info->func_name;
}

}  // namespace pellar::engine::implementations::scanner::py
