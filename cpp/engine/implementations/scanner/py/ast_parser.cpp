#include "engine/implementations/scanner/py/ast_parser.hpp"

#include <algorithm>
#include <string_view>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/implementations/scanner/py/frame_helpers.hpp"

#include "common/py/container_casters.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
using common::py::text_of;
namespace {

// A position field of an `ast` node (`name` a string literal, its interned text cached):
// every node of every parse reads four. `fallback` when the node has none.
int position_attr(nb::handle object, const char* name, int fallback) {
  nb::object value = lookup_attr(object, name);
  return !value.is_valid() || value.is_none() ? fallback : nb::cast<int>(value);
}

std::string first_line(const std::string& source) { return source.substr(0, source.find('\n')); }

}  // namespace

// Per node class, its kind; the classes are the interpreter's own and live as long as it.
NodeKind kind_of(PyObject* node) {
  static std::unordered_map<PyTypeObject*, NodeKind> by_type;
  PyTypeObject* type = Py_TYPE(node);
  auto found = by_type.find(type);
  if (found != by_type.end()) return found->second;
  const NodeKind kind = scanner::node_kind(type->tp_name);
  by_type.emplace(type, kind);
  return kind;
}

nb::tuple AstParser::node_types_to_capture() {
  nb::handle ast = common::py::cached_module("ast");
  nb::list kinds;
  for (std::string_view name : scanner::captured_statement_names()) {
    kinds.append(ast.attr(nb::str(name.data(), name.size())));
  }
  return nb::tuple(kinds);
}

std::shared_ptr<AstTree> AstTree::build(nb::object root) {
  auto tree = std::make_shared<AstTree>();
  tree->root = std::move(root);
  nb::handle ast_type = common::py::cached_module("ast").attr("AST");
  nb::handle context_type = common::py::cached_module("ast").attr("expr_context");
  // A node still to index, and the place in its parent's field that receives its index.
  struct Pending {
    PyObject* object;
    int parent;
    int field;
    int slot;
  };
  struct Child {
    PyObject* object;
    int field;
    int slot;
  };
  // Field names are the interpreter's interned texts, alive with the node classes.
  std::unordered_map<PyObject*, std::string> field_names;
  std::vector<Pending> work{{tree->root.ptr(), -1, -1, -1}};
  std::vector<Child> children;
  while (!work.empty()) {
    Pending item = work.back();
    work.pop_back();
    nb::handle object(item.object);
    const int index = static_cast<int>(tree->objects.size());
    tree->objects.push_back(item.object);
    tree->index.emplace(item.object, index);
    if (item.parent >= 0) {
      SyntaxNode& parent = tree->syntax.nodes[static_cast<std::size_t>(item.parent)];
      parent.children.push_back(index);
      parent.fields[static_cast<std::size_t>(item.field)].nodes[static_cast<std::size_t>(item.slot)] = index;
    }
    SyntaxNode node;
    node.parent = item.parent;
    node.kind = kind_of(item.object);
    node.own_lineno = position_attr(object, "lineno", -1);
    node.end_lineno = position_attr(object, "end_lineno", -1);
    node.col_offset = position_attr(object, "col_offset", -1);
    node.end_col_offset = position_attr(object, "end_col_offset", -1);
    // The one name a node carries is the text field that names it.
    const char* named_by = nullptr;
    if (node.kind == NodeKind::kName) {
      named_by = "id";
    } else if (node.kind == NodeKind::kAttribute) {
      named_by = "attr";
    } else if (node.kind == NodeKind::kFunctionDef || node.kind == NodeKind::kAsyncFunctionDef) {
      named_by = "name";
    }
    // Children in field order: pushed in reverse so that they are indexed in order.
    children.clear();
    for (nb::handle field : object.attr("_fields")) {
      auto known = field_names.find(field.ptr());
      if (known == field_names.end()) known = field_names.emplace(field.ptr(), text_of(field)).first;
      const std::string& field_name = known->second;
      nb::object value = nb::getattr(object, field, nb::none());
      const auto field_index = static_cast<int>(node.fields.size());
      int held = 0;
      auto hold = [&](nb::handle element) {
        if (!nb::isinstance(element, ast_type)) return;
        if (nb::isinstance(element, context_type)) {
          node.load = std::string_view(Py_TYPE(element.ptr())->tp_name) == "Load";
          return;
        }
        children.push_back({element.ptr(), field_index, held++});
      };
      if (PyList_Check(value.ptr())) {
        for (nb::handle element : value) hold(element);
      } else if (named_by != nullptr && field_name == named_by) {
        node.name = text_of(value);
      } else {
        hold(value);
      }
      if (held > 0) node.fields.push_back({field_name, std::vector<int>(static_cast<std::size_t>(held), -1)});
    }
    tree->syntax.nodes.push_back(std::move(node));
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      work.push_back({it->object, index, it->field, it->slot});
  }
  tree->syntax.finish();
  return tree;
}

nb::str AstNode::as_string() const { return nb::str(common::py::cached_module("ast").attr("unparse")(object())); }

nb::str AstNode::repr_name() const { return common::py::str_from_utf8(node().name); }

nb::object AstNode::parent() const {
  const int parent = node().parent;
  if (parent < 0) return nb::none();
  return nb::cast(AstNode(tree_, parent));
}

nb::object AstNode::split_from() const {
  if (!tree_->split_from) return nb::none();
  return nb::cast(AstNode(tree_->split_from, tree_->split_statement));
}

nb::list AstNode::node_ancestors() const {
  nb::list out;
  for (int i = node().parent; i >= 0; i = tree_->syntax.at(i).parent) {
    out.append(nb::cast(AstNode(tree_, i)));
  }
  return out;
}

nb::str AstNode::kind_name() const { return nb::str(Py_TYPE(object().ptr())->tp_name); }

AstParser::~AstParser() {
  // The pieces of the text's tuple assignments hold its tree: the splits go with the parser,
  // and the pieces that states still hold keep the tree alive alone.
  if (tree_) tree_->tuple_splits.clear();
}

void AstParser::parse_source(const std::string& source, const std::string& source_file) {
  nb::object root = common::py::cached_module("ast").attr("parse")(source);
  auto tree = AstTree::build(std::move(root));
  tree->source_file = source_file;
  if (tree_) tree_->tuple_splits.clear();
  tree_ = tree;
  // The scan's view of a line also covers the assignments that are not kinds of `Assign`,
  // so that a value returned into `df: T = load()` or `total += part()` is recorded and
  // named like one returned into `df = load()`.
  scanner::LineMap map = scanner::map_lines(tree->syntax);
  for (auto& [owner, info] : map.described) {
    for (int loop : info.loops) {
      info.loop_entries.push_back(first_line(text_of(AstNode(tree_, loop).as_string())) + ",#" +
                                  std::to_string(tree->syntax.at(loop).lineno));
    }
  }
  mapped_ = std::move(map.mapped);
  lines_.clear();
  for (const auto& [line, owner] : map.owners) lines_.emplace(line, map.described.at(owner));
  source_ = source;
}

void AstParser::parse_source(const std::string& source, const std::string& source_file, const AstParser* earlier) {
  if (earlier == nullptr || earlier == this || !earlier->tree_ || earlier->tree_->source_file != source_file ||
      earlier->source_ != source) {
    parse_source(source, source_file);
    return;
  }
  if (tree_ && tree_ != earlier->tree_) tree_->tuple_splits.clear();
  tree_ = earlier->tree_;
  lines_ = earlier->lines_;
  mapped_ = earlier->mapped_;
  source_ = earlier->source_;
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
  return found == mapped_.end() ? std::string("main") : scanner::enclosing_function_name(tree_->syntax, found->second);
}

std::string AstParser::scan_func_name(long line) const {
  const LineInfo* info = this->line(line);
  return info == nullptr ? std::string("main") : info->func_name;
}

nb::object NodeObjects::of(const AstNode& node) {
  const Key key{&node.tree(), node.index()};
  if (auto found = objects_.find(key); found != objects_.end()) return found->second;
  // Made before it is entered: making it may run Python, and with it another thread's hook,
  // which may enter the same node first (then its object is the one kept).
  nb::object made = nb::cast(node);
  return objects_.try_emplace(key, std::move(made)).first->second;
}

void NodeObjects::clear() noexcept {
  // Released after the map is empty: a node's end may run a collection.
  std::unordered_map<Key, nb::object, KeyHash> released;
  released.swap(objects_);
}

long returned_on_line(const AstNode& node, const scanner::SourceSpan& at, long line) {
  const AstTree& tree = node.tree();
  long start = -1;
  // The key packs the statement and the end in one word; an end past its room is not kept.
  constexpr int kRoom = 1 << 21;
  if (node.index() >= 0 && node.index() < (1 << 22) && at.end_line >= 0 && at.end_line < kRoom && at.end_col >= 0 &&
      at.end_col < kRoom) {
    const std::uint64_t key = (static_cast<std::uint64_t>(node.index()) << 42) |
                              (static_cast<std::uint64_t>(at.end_line) << 21) | static_cast<std::uint64_t>(at.end_col);
    auto known = tree.call_starts.find(key);
    if (known == tree.call_starts.end())
      known = tree.call_starts.emplace(key, scanner::call_start_line(tree.syntax, node.index(), at)).first;
    start = known->second;
  } else {
    start = scanner::call_start_line(tree.syntax, node.index(), at);
  }
  return start > 0 && start <= line ? start : line;
}

}  // namespace pellar::engine::implementations::scanner::py
