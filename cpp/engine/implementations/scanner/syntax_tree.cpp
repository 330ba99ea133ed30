/*
 * Turns a parsed source, held as a flat vector of nodes linked by index, into a map from line to
 * owning statement plus a record per owner. `finish` has to run before `map_lines`, because
 * `lineno` stays -1 until then and nodes without a positive `lineno` own nothing. `map_lines`
 * walks the tree twice, without and with augmented and annotated assignments, then describes the
 * owners of the second walk. Field lookups answer a missing field with an empty list or -1, so
 * callers need no separate check.
 */
#include "engine/implementations/scanner/syntax_tree.hpp"

#include <algorithm>

namespace pellar::engine::implementations::scanner {
namespace {

// Namespace-scoped because `SyntaxNode::field` returns a reference to it when a node has no such
// field; a local vector would dangle.
const std::vector<int> kNoNodes;

// The statement kinds that own lines in the line map, in the order the parser lists them.
constexpr NodeKind kCapturedKinds[] = {NodeKind::kExpr, NodeKind::kAssign, NodeKind::kReturn,   NodeKind::kFor,
                                       NodeKind::kIf,   NodeKind::kWith,   NodeKind::kAsyncWith};

// A `while` is not accepted, so its header line stays with an enclosing statement that spans it,
// or has no owner.
bool owns_lines(NodeKind kind) {
  // `async for` is a kind of `For` here, though `ast` has a class of its own for it.
  if (kind == NodeKind::kAsyncFor) return true;
  return std::find(std::begin(kCapturedKinds), std::end(kCapturedKinds), kind) != std::end(kCapturedKinds);
}

/// The statements a value can be assigned by that are not kinds of `Assign`: they own no
/// line of the line map, but the scan's own view reads the value they receive.
bool receiving_assignment(const SyntaxNode& node) {
  if (node.kind == NodeKind::kAugAssign) return true;
  // A bare annotation such as `x: int` has no value and assigns nothing, so it is left out.
  return node.kind == NodeKind::kAnnAssign && node.first("value") >= 0;
}

/// The owner of each line, the last write winning: a node writes its range before its
/// children, siblings in source order, so the innermost and last statement owns a line.
/// With `assignments`, augmented and annotated assignments own their lines too.
std::unordered_map<long, int> line_owners(const SyntaxTree& tree, bool assignments) {
  std::unordered_map<long, int> owners;
  // The walk starts by reading node 0, which an empty tree does not have.
  if (tree.nodes.empty()) return owners;
  std::vector<int> work{0};
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    const SyntaxNode& node = tree.at(i);
    if ((owns_lines(node.kind) || (assignments && receiving_assignment(node))) && node.lineno > 0) {
      // A node that records no end line has -1 here, so the loop below writes nothing for it.
      int last = node.end_lineno;
      if (node.kind == NodeKind::kIf) {
        // An `if` whose body starts on its own line owns the lines up to the end of its body,
        // not those of its `else` part.
        const std::vector<int>& body = node.field("body");
        // Nodes without a recorded line count as standing on the `if` line, which keeps -1 out of
        // the range.
        auto line_or = [&](int line) { return line < 0 ? node.lineno : line; };
        const int body_first = body.empty() ? node.lineno : line_or(tree.at(body.front()).own_lineno);
        last = body_first == node.lineno ? node.lineno : line_or(tree.at(body.back()).end_lineno);
      }
      for (long line = node.lineno; line <= last; ++line) owners[line] = i;
    } else if (tree.is_function(i) && node.lineno > 0) {
      // A function takes one line, the first decorator's if it has any. Its body is not filled in,
      // so a blank line there does not map to the function.
      owners[node.lineno] = i;
    }
    // Pushed last to first, so that the stack pops them in source order; the last-write rule
    // depends on it.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) work.push_back(*it);
  }
  return owners;
}

LineInfo describe_line(const SyntaxTree& tree, int i) {
  LineInfo info;
  info.node = i;
  info.func_name = enclosing_function_name(tree, i);
  info.comprehension = is_list_comprehension(tree, i);
  info.loops = enclosing_loops(tree, i);
  // `enclosing_loops` lists the innermost loop first, while `LineInfo::loops` is kept outermost
  // first.
  std::reverse(info.loops.begin(), info.loops.end());
  // Asked separately from `loops`, which stops at the function body: this loop may lie outside the
  // function, so `loop_vars` can be filled while `loops` is empty.
  const int loop = enclosing_loop(tree, i);
  if (loop >= 0) info.loop_vars = loop_iterated_variables(tree, loop);
  return info;
}

}  // namespace

NodeKind node_kind(std::string_view class_name) {
  // The keys are views of string literals, which live as long as the program. Four comprehension
  // classes share one kind, so they cannot be told apart afterwards.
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
                                                                    {"Starred", NodeKind::kStarred},
                                                                    {"Pass", NodeKind::kPass}};
  auto found = kinds.find(class_name);
  return found == kinds.end() ? NodeKind::kOther : found->second;
}

// Keep the names and their order in step with `kCapturedKinds`. `AsyncFor` is in neither list,
// though `owns_lines` accepts it.
const std::vector<std::string_view>& captured_statement_names() {
  static const std::vector<std::string_view> names{"Expr", "Assign", "Return", "For", "If", "With", "AsyncWith"};
  return names;
}

const std::vector<int>& SyntaxNode::field(std::string_view field_name) const {
  for (const SyntaxField& f : fields) {
    if (f.name == field_name) return f.nodes;
  }
  return kNoNodes;
}

// -1 is free to mean none, since node indexes start at 0.
int SyntaxNode::first(std::string_view field_name) const {
  const std::vector<int>& found = field(field_name);
  return found.empty() ? -1 : found.front();
}

bool SyntaxTree::is_loop(int i) const {
  const NodeKind kind = at(i).kind;
  return kind == NodeKind::kFor || kind == NodeKind::kAsyncFor || kind == NodeKind::kWhile;
}

bool SyntaxTree::is_function(int i) const {
  const NodeKind kind = at(i).kind;
  return kind == NodeKind::kFunctionDef || kind == NodeKind::kAsyncFunctionDef;
}

void SyntaxTree::finish() {
  for (SyntaxNode& node : nodes) {
    // Starting again from `own_lineno` makes a repeated call harmless.
    node.lineno = node.own_lineno;
    if (node.kind != NodeKind::kFunctionDef && node.kind != NodeKind::kAsyncFunctionDef) continue;
    for (int decorator : node.field("decorator_list")) {
      const int line = at(decorator).own_lineno;
      node.lineno = std::min(node.lineno, line < 0 ? node.lineno : line);
    }
  }
}

LineMap map_lines(const SyntaxTree& tree) {
  LineMap map;
  map.mapped = line_owners(tree, false);
  map.owners = line_owners(tree, true);
  // Records follow `owners`, not `mapped`: for `with a: x += 1` on one line, the augmented
  // assignment has a record and the `with`, which `mapped` names, has none.
  for (const auto& [line, owner] : map.owners) {
    // A statement over several lines comes up once per line but is described once.
    if (map.described.find(owner) == map.described.end()) map.described.emplace(owner, describe_line(tree, owner));
  }
  return map;
}

std::string enclosing_function_name(const SyntaxTree& tree, int i) {
  // The walk starts at `i` itself, so a function node yields its own name, and the innermost of
  // nested functions wins. Lambdas are passed over.
  for (int at = i; at >= 0; at = tree.at(at).parent) {
    if (tree.is_function(at)) return tree.at(at).name;
  }
  return "main";
}

}  // namespace pellar::engine::implementations::scanner
