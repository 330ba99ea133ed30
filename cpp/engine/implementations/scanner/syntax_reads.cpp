/*
 * Answers questions about single statements of a parsed Python script by walking a syntax tree
 * whose nodes are addressed by index, a negative index standing for a node that is not there. Some
 * functions list the names a statement reads or binds, others match an instruction's source span
 * to a call or a tuple element, and others climb parent links to the loops around a node. The tree
 * is read and not changed, and each walk keeps its state in locals, so the functions can be called
 * in any order.
 */
#include "engine/implementations/scanner/syntax_tree.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

namespace pellar::engine::implementations::scanner {
namespace {

bool is_assignment(NodeKind kind) { return kind == NodeKind::kAssign || kind == NodeKind::kAnnAssign; }

void collect_load_names(const SyntaxTree& tree, int i, std::vector<int>& out) {
  const SyntaxNode& node = tree.at(i);
  if (node.kind == NodeKind::kName && node.load) out.push_back(i);
  for (int child : node.children) collect_load_names(tree, child, out);
}

/// The nodes a value is labelled by climb from the name read through the calls, attribute
/// and item look-ups around it, up to (not including) the statement.
bool labels_through(NodeKind kind) {
  return kind == NodeKind::kCall || kind == NodeKind::kAttribute || kind == NodeKind::kExpr ||
         kind == NodeKind::kSubscript || kind == NodeKind::kSlice;
}

}  // namespace

// Names keep the order they were first added in, and a label is held once per name: adding (x, a),
// (x, a) and (x, b) leaves one entry, x with a and b.
void NodeInfo::add(const std::string& name, const std::string& label) {
  for (auto& [key, labels] : parent_info) {
    if (key != name) continue;
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    return;
  }
  parent_info.push_back({name, {label}});
}

std::vector<int> load_names(const SyntaxTree& tree, int i) {
  std::vector<int> out;
  collect_load_names(tree, i, out);
  return out;
}

NodeReads node_reads(const SyntaxTree& tree, int i) {
  NodeReads info;
  auto read_below = [&](int below, int label) {
    for (int name : load_names(tree, below)) info.reads.emplace_back(tree.at(name).name, label);
  };
  // A bare call binds nothing, so the first name it reads, in tree order, stands in as the
  // assigned name; each name read is labelled with the whole call.
  auto parse_call = [&](int call) {
    for (int name : load_names(tree, call)) {
      if (info.assign_names.empty()) info.assign_names.push_back(tree.at(name).name);
      info.reads.emplace_back(tree.at(name).name, call);
    }
  };
  const SyntaxNode& node = tree.at(i);
  const NodeKind kind = node.kind;
  // An annotation without a value (`x: int`) falls through to the general case at the end.
  if (is_assignment(kind) && !(kind == NodeKind::kAnnAssign && node.first("value") < 0)) {
    const std::vector<int>& targets = node.field(kind == NodeKind::kAssign ? "targets" : "target");
    for (int target : targets) {
      if (tree.at(target).kind == NodeKind::kTuple) {
        for (int element : tree.at(target).field("elts")) info.assign_names.push_back(tree.at(element).name);
      } else {
        info.assign_names.push_back(tree.at(target).name);
      }
    }
    for (int name : load_names(tree, node.first("value"))) {
      // In `y = load(p)["a"]` the name p climbs to the call, then to the subscript, and stops
      // there because the next parent is the statement. A parent of another kind, such as an
      // operator, ends the climb sooner, so the two sides of a sum get labels of their own.
      int labelled = name;
      while (true) {
        const int parent = tree.at(labelled).parent;
        if (parent < 0 || parent == i || !labels_through(tree.at(parent).kind)) break;
        labelled = parent;
      }
      info.reads.emplace_back(tree.at(name).name, labelled);
    }
    return info;
  }
  if (kind == NodeKind::kCall) {
    parse_call(i);
    return info;
  }
  if (kind == NodeKind::kReturn) {
    info.assign_names.push_back("anon_return");
    const int value = node.first("value");
    if (value >= 0) read_below(value, value);
    return info;
  }
  if (kind == NodeKind::kFor || kind == NodeKind::kAsyncFor) {
    const int iter = node.first("iter");
    // A loop over a call is described by its header alone. A loop over anything else goes on to
    // the general case, which reads names from the whole loop, body included.
    if (iter >= 0 && tree.at(iter).kind == NodeKind::kCall) {
      parse_call(iter);
      return info;
    }
  }
  info.assign_names.push_back("anon_return");
  read_below(i, i);
  return info;
}

bool is_tuple_return(const SyntaxTree& tree, int i) {
  const SyntaxNode& node = tree.at(i);
  if (node.kind != NodeKind::kAssign) return false;
  // One target is looked at, so in a chained assignment the first decides. The equal lengths are
  // what lets element_holding index both tuples with one counter.
  const int target = node.first("targets");
  const int value = node.first("value");
  if (target < 0 || value < 0) return false;
  return tree.at(target).kind == NodeKind::kTuple && tree.at(value).kind == NodeKind::kTuple &&
         tree.at(target).field("elts").size() == tree.at(value).field("elts").size();
}

namespace {

bool holds(const SyntaxNode& node, const SourceSpan& at) {
  if (node.own_lineno < 0 || node.col_offset < 0 || node.end_lineno < 0 || node.end_col_offset < 0) return false;
  return std::pair(node.own_lineno, node.col_offset) <= std::pair(at.line, at.col) &&
         std::pair(at.end_line, at.end_col) <= std::pair(node.end_lineno, node.end_col_offset);
}

// The element, numbered from `next` on, whose value holds `at` among those that the pair of
// equally long tuples `target` = `value` splits into; -1 when none does. `next` ends past
// the pair's last element.
int element_holding(const SyntaxTree& tree, int target, int value, const SourceSpan& at, int& next) {
  const std::vector<int>& targets = tree.at(target).field("elts");
  const std::vector<int>& values = tree.at(value).field("elts");
  for (std::size_t k = 0; k < targets.size(); ++k) {
    const SyntaxNode& t = tree.at(targets[k]);
    const SyntaxNode& v = tree.at(values[k]);
    // `next` is shared with the inner call, so numbering goes on across nesting: in `(a, b), c =
    // (p, q), r` the values p, q and r are 0, 1 and 2. In `a, (b, c) = x, y` the value y is no
    // tuple, so the pair counts as one element, number 1.
    if (t.kind == NodeKind::kTuple && v.kind == NodeKind::kTuple && t.field("elts").size() == v.field("elts").size()) {
      const int inner = element_holding(tree, targets[k], values[k], at, next);
      if (inner >= 0) return inner;
      continue;
    }
    if (holds(v, at)) return next;
    ++next;
  }
  return -1;
}

}  // namespace

int tuple_element_at(const SyntaxTree& tree, int i, const SourceSpan& at) {
  if (at.line < 0 || at.col < 0 || at.end_line < 0 || at.end_col < 0 || !is_tuple_return(tree, i)) return -1;
  int next = 0;
  return element_holding(tree, tree.at(i).first("targets"), tree.at(i).first("value"), at, next);
}

int call_start_line(const SyntaxTree& tree, int i, const SourceSpan& at) {
  if (at.end_line < 0 || at.end_col < 0) return -1;
  // The outermost call below the statement that ends where the instruction does: its
  // receiver's line starts it, which the instruction of a chained method does not tell.
  std::vector<int> pending{i};
  while (!pending.empty()) {
    const int at_node = pending.back();
    pending.pop_back();
    const SyntaxNode& node = tree.at(at_node);
    if (node.kind == NodeKind::kCall && node.end_lineno == at.end_line && node.end_col_offset == at.end_col) {
      return node.lineno;
    }
    // A node is tested before its children are pushed, which is what makes the first match the
    // outermost; the reverse push only keeps siblings in order.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) pending.push_back(*child);
  }
  return -1;
}

bool ends_module_run(const SyntaxTree& tree, int i, const SourceSpan& at) {
  if (at.end_line < 0 || at.end_col < 0 || tree.nodes.empty() || tree.at(0).kind != NodeKind::kModule) return false;
  const std::vector<int>& body = tree.at(0).field("body");
  auto last = body.rbegin();
  while (last != body.rend() && tree.at(*last).kind == NodeKind::kPass) ++last;
  if (last == body.rend() || *last != i) return false;
  const SyntaxNode& statement = tree.at(i);
  if (is_assignment(statement.kind)) {
    // Storing to an attribute or an item, or unpacking a tuple, can run more code after the call
    // returns, so only plain names pass.
    for (int target : statement.field(statement.kind == NodeKind::kAssign ? "targets" : "target")) {
      if (tree.at(target).kind != NodeKind::kName) return false;
    }
  } else if (statement.kind != NodeKind::kExpr) {
    return false;
  }
  const int value = statement.first("value");
  if (value < 0) return false;
  const SyntaxNode& call = tree.at(value);
  // Comparing the ends tells the outer call from one in its arguments: in `f(g(x))` the inner call
  // ends one column earlier.
  return call.kind == NodeKind::kCall && call.end_lineno == at.end_line && call.end_col_offset == at.end_col;
}

bool is_list_comprehension(const SyntaxTree& tree, int i) {
  const SyntaxNode& node = tree.at(i);
  // A lambda on the right counts as well, while an annotated assignment does not.
  if (node.kind != NodeKind::kAssign) return false;
  const int value = node.first("value");
  if (value < 0) return false;
  const NodeKind kind = tree.at(value).kind;
  return kind == NodeKind::kComprehension || kind == NodeKind::kLambda;
}

int enclosing_loop(const SyntaxTree& tree, int i) {
  // Starts at the node itself, so a loop is its own enclosing loop, and climbs on through function
  // definitions, unlike enclosing_loops.
  for (int at = i; at >= 0; at = tree.at(at).parent) {
    if (tree.is_loop(at)) return at;
  }
  return -1;
}

std::vector<int> enclosing_loops(const SyntaxTree& tree, int i) {
  std::vector<int> out;
  // The answer runs from the innermost loop outwards and stops at the function around the node, so
  // its last element is the outermost loop within that function.
  for (int at = i; at >= 0 && !tree.is_function(at); at = tree.at(at).parent) {
    if (tree.is_loop(at)) out.push_back(at);
  }
  return out;
}

std::vector<std::pair<std::string, long>> loop_iterated_variables(const SyntaxTree& tree, int loop) {
  std::vector<std::pair<std::string, long>> out;
  auto add = [&](const std::string& name, long line) {
    std::pair<std::string, long> pair{name, line};
    if (std::find(out.begin(), out.end(), pair) == out.end()) out.push_back(std::move(pair));
  };
  std::vector<int> loops{loop};
  while (!loops.empty()) {
    const int l = loops.back();
    loops.pop_back();
    const SyntaxNode& current = tree.at(l);
    // A `while` header binds no targets here, but the loops in its body are still searched.
    if (current.kind != NodeKind::kWhile) {
      std::vector<int> stack{current.field("target")};
      while (!stack.empty()) {
        const int t = stack.back();
        stack.pop_back();
        const SyntaxNode& n = tree.at(t);
        // Only a name the header binds counts: the receiver of an attribute or subscript
        // target (`obj` of `for obj.x in ...`) is read, not bound.
        if (n.kind == NodeKind::kName && !n.load && n.lineno > 0) add(n.name, n.lineno);
        stack.insert(stack.end(), n.children.begin(), n.children.end());
      }
    }
    // Loops nested anywhere in the body, not in the `else` part.
    for (int statement : current.field("body")) {
      std::vector<int> stack{statement};
      while (!stack.empty()) {
        const int s = stack.back();
        stack.pop_back();
        // An inner loop is found from each loop around it, so one at the third level is queued
        // twice; `add` drops the repeated pairs.
        if (tree.is_loop(s)) loops.push_back(s);
        const auto& children = tree.at(s).children;
        stack.insert(stack.end(), children.begin(), children.end());
      }
    }
  }
  return out;
}

std::vector<std::string> function_inputs(const SyntaxTree& tree, int i) {
  std::vector<std::string> out;
  std::vector<int> stack{i};
  while (!stack.empty()) {
    const int at = stack.back();
    stack.pop_back();
    const SyntaxNode& n = tree.at(at);
    // `f(a, g(b), k=c)` gives a and c from the outer call, then b from the inner one. Arguments
    // that are not plain names are passed over, and repeated names stay repeated.
    if (n.kind == NodeKind::kCall) {
      for (int arg : n.field("args")) {
        if (tree.at(arg).kind == NodeKind::kName) out.push_back(tree.at(arg).name);
      }
      for (int keyword : n.field("keywords")) {
        const int value = tree.at(keyword).first("value");
        if (value >= 0 && tree.at(value).kind == NodeKind::kName) out.push_back(tree.at(value).name);
      }
    }
    stack.insert(stack.end(), n.children.rbegin(), n.children.rend());
  }
  return out;
}

std::vector<int> import_statements(const SyntaxTree& tree) {
  std::vector<int> out;
  if (tree.nodes.empty()) return out;
  // Work is taken from the back, so `import a` followed by `import b` gives b first; the answer is
  // not in source order. Imports inside functions are found too.
  std::vector<int> work(tree.at(0).children);
  while (!work.empty()) {
    const int i = work.back();
    work.pop_back();
    const NodeKind kind = tree.at(i).kind;
    if (kind == NodeKind::kImport || kind == NodeKind::kImportFrom) out.push_back(i);
    const auto& children = tree.at(i).children;
    work.insert(work.end(), children.begin(), children.end());
  }
  return out;
}

int loop_appending_to(const SyntaxTree& tree, int at, std::string_view name) {
  if (at < 0 || static_cast<std::size_t>(at) >= tree.nodes.size()) return -1;
  const int line = tree.at(at).lineno;
  const std::string function = enclosing_function_name(tree, at);
  // Holds the appending statement itself, not its loop.
  int found = -1;
  for (int i = 0; i < static_cast<int>(tree.nodes.size()); ++i) {
    const SyntaxNode& statement = tree.at(i);
    if (statement.kind != NodeKind::kExpr || statement.lineno >= line) continue;
    const int call = statement.first("value");
    if (call < 0 || tree.at(call).kind != NodeKind::kCall) continue;
    const int method = tree.at(call).first("func");
    if (method < 0 || tree.at(method).kind != NodeKind::kAttribute) continue;
    if (tree.at(method).name != "append" && tree.at(method).name != "extend") continue;
    const int list = tree.at(method).first("value");
    if (list < 0 || tree.at(list).kind != NodeKind::kName || tree.at(list).name != name) continue;
    // In a loop of the function that reads the list, and done before the list is read.
    const std::vector<int> loops = enclosing_loops(tree, i);
    if (loops.empty() || enclosing_function_name(tree, i) != function) continue;
    // `loops.back()` is the outermost loop around the append. When it also surrounds the read, the
    // list may still be filling, so the append does not count, even if an inner loop that made it
    // has ended.
    const std::vector<int> around = enclosing_loops(tree, at);
    if (std::find(around.begin(), around.end(), loops.back()) != around.end()) continue;
    if (found < 0 || statement.lineno >= tree.at(found).lineno) found = i;
  }
  return found;
}

std::optional<std::string> plain_callee_text(const SyntaxTree& tree, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= tree.nodes.size()) return std::nullopt;
  // A call's text starts with its callee's, which holds no parenthesis when it is made of
  // names and attributes alone.
  int at = tree.at(i).kind == NodeKind::kCall ? tree.at(i).first("func") : i;
  std::vector<const std::string*> parts;
  for (; at >= 0; at = tree.at(at).first("value")) {
    const SyntaxNode& node = tree.at(at);
    // `f(x).g()` ends here, since the call below `.g` is neither a name nor an attribute.
    if (node.name.empty() || (node.kind != NodeKind::kName && node.kind != NodeKind::kAttribute)) return std::nullopt;
    parts.push_back(&node.name);
    if (node.kind != NodeKind::kName) continue;
    std::string text;
    // Parts were gathered from the last attribute inwards, so `pd.io.read(p)` holds read, io, pd
    // and is joined backwards.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (!text.empty()) text += '.';
      text += **part;
    }
    return text;
  }
  return std::nullopt;
}

}  // namespace pellar::engine::implementations::scanner
