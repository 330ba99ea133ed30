/*
 * Answers questions about one syntax node, mostly by passing the tree's plain syntax and the
 * node's index to the scanner functions and wrapping the indices they return as nodes of the same
 * tree. Python's ast module comes in where source is parsed or a tuple assignment is rebuilt as
 * single ones. What a node reads and the pieces of a split are cached on the tree, so repeated
 * questions about a statement cost a look-up.
 */
#include "engine/implementations/scanner/py/ast_parser.hpp"

#include <optional>

#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"

#include "common/py/container_casters.hpp"

namespace pellar::engine::implementations::scanner::py {
using namespace nb::literals;
using common::py::text_of;

std::string AstParser::format_func_name(const AstNode& node) {
  // Names and attributes read the same from the parsed tree; any other node is unparsed.
  std::optional<std::string> plain = scanner::plain_callee_text(node.tree().syntax, node.index());
  if (plain) return std::move(*plain);
  std::string source = text_of(node.as_string());
  // Keeps what precedes the first bracket, so "f(x).g(y)" gives "f"; text without a bracket is
  // kept whole, as find then returns npos.
  return source.substr(0, source.find('('));
}

// The reference returned points into the tree's own cache, so the caller must keep the tree alive
// while using it.
const NodeInfo& AstParser::parse_node_info(const AstNode& node) {
  const auto& known = node.tree().node_infos;
  auto cached = known.find(node.index());
  if (cached != known.end()) return cached->second;
  const scanner::NodeReads reads = scanner::node_reads(node.tree().syntax, node.index());
  NodeInfo info;
  info.assign_names = reads.assign_names;
  // A label is the text of a node: regenerated once per node however many names flow into it.
  std::unordered_map<int, std::string> labels;
  for (const auto& [name, labelled] : reads.reads) {
    auto found = labels.find(labelled);
    if (found == labels.end()) {
      found = labels.emplace(labelled, format_func_name(AstNode(node.tree_ptr(), labelled))).first;
    }
    info.add(name, found->second);
  }
  // Stored once the labels are made: making them runs Python, and with it other threads
  // (whose answer, when stored first, stands).
  return node.tree().node_infos.emplace(node.index(), std::move(info)).first->second;
}

bool AstParser::is_tuple_return(const AstNode& node) {
  return scanner::is_tuple_return(node.tree().syntax, node.index());
}

bool AstParser::is_list_comprehension(const AstNode& node) {
  return scanner::is_list_comprehension(node.tree().syntax, node.index());
}

// Turns `a, b = 1, f(x)` into the separate statements `a = 1` and `b = f(x)`, each the root of a
// tree of its own. A node that is no tuple return gives an empty list.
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
    // copy_location has just set the target's end, so these two lines must come after it. A piece
    // then runs from its target's start to its value's end: in `a, b = 1, f(x)`, the piece for `b`
    // spans columns 3 to 14.
    assign.attr("end_lineno") = nb::getattr(values[i], "end_lineno", nb::none());
    assign.attr("end_col_offset") = nb::getattr(values[i], "end_col_offset", nb::none());
    auto piece_tree = AstTree::build(assign);
    piece_tree->source_file = node.tree().source_file;
    // A nested tuple's pieces name the statement the outermost split was made from.
    const bool split = node.tree().split_statement >= 0;
    // A split_statement below zero marks a tree that was not itself made by a split; only then is
    // this node the origin.
    piece_tree->split_from = split ? node.tree().split_from : node.tree_ptr();
    piece_tree->split_statement = split ? node.tree().split_statement : node.index();
    AstNode piece(piece_tree, 0);
    if (is_tuple_return(piece)) {
      // Nested pieces are put in place, left to right, so the result is flat: when the inner pair
      // is a tuple return too, `(a, b), c = (1, 2), 3` gives three pieces.
      for (AstNode& inner : split_tuple_return(piece)) out.push_back(std::move(inner));
    } else {
      out.push_back(std::move(piece));
    }
  }
  return out;
}

AstNode AstParser::tuple_element_node(const AstNode& statement, const scanner::SourceSpan& at) {
  const int element = scanner::tuple_element_at(statement.tree().syntax, statement.index(), at);
  // No element at this position: the whole statement is the answer.
  if (element < 0) return statement;
  auto& splits = statement.tree().tuple_splits;
  auto known = splits.find(statement.index());
  if (known == splits.end()) {
    // If another thread stores its pieces during the split, emplace keeps those and drops these,
    // so callers share one set of trees.
    std::vector<std::shared_ptr<const AstTree>> pieces;
    for (const AstNode& piece : split_tuple_return(statement)) pieces.push_back(piece.tree_ptr());
    // Stored once it is made: splitting runs Python, and with it other threads.
    known = splits.emplace(statement.index(), std::move(pieces)).first;
  }
  const auto& pieces = known->second;
  // Also covers a split that gave no pieces: the caller gets the whole statement rather than a
  // read past the end.
  if (static_cast<std::size_t>(element) >= pieces.size()) return statement;
  return AstNode(pieces[static_cast<std::size_t>(element)], 0);
}

std::string AstParser::get_imports(const std::string& source) {
  // Source that does not parse makes ast.parse raise SyntaxError, which leaves here as
  // nb::python_error.
  return imports_of(AstTree::build(common::py::cached_module("ast").attr("parse")(source)));
}

std::string AstParser::imports_of(const std::shared_ptr<const AstTree>& tree) {
  std::string out;
  for (int i : scanner::import_statements(tree->syntax)) {
    // The break goes between statements only, so a tree without imports gives an empty string.
    if (!out.empty()) out += "\n";
    out += text_of(AstNode(tree, i).as_string());
  }
  return out;
}

nb::object AstParser::find_enclosing_loop(const AstNode& node) {
  const int loop = scanner::enclosing_loop(node.tree().syntax, node.index());
  // A negative index means no loop encloses the node, which Python callers see as None.
  return loop < 0 ? nb::none() : nb::cast(AstNode(node.tree_ptr(), loop));
}

std::vector<AstNode> AstParser::find_all_enclosing_loops(const AstNode& node) {
  std::vector<AstNode> out;
  for (int loop : scanner::enclosing_loops(node.tree().syntax, node.index())) out.emplace_back(node.tree_ptr(), loop);
  return out;
}

std::vector<std::pair<std::string, long>> AstParser::get_loop_iterated_variables(const AstNode& loop) {
  return scanner::loop_iterated_variables(loop.tree().syntax, loop.index());
}

std::vector<std::string> AstParser::get_function_inputs(const AstNode& node) {
  return scanner::function_inputs(node.tree().syntax, node.index());
}

// The labels become a Python set, which loses their order; code that needs the first label, as
// populate_unstructured_targets does, must read the NodeInfo itself.
nb::tuple node_info_tuple(const AstNode& node) {
  const NodeInfo& info = AstParser::parse_node_info(node);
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
  // Pairs are compared whole, so one name with two different lines stays as two entries.
  for (auto& [name, line] : AstParser::get_loop_iterated_variables(loop)) out.add(nb::make_tuple(name, line));
  return out;
}

}  // namespace pellar::engine::implementations::scanner::py
