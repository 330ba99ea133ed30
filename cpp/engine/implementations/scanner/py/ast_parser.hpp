#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/py/nb.hpp"
#include "engine/implementations/scanner/syntax_tree.hpp"

namespace pellar::engine::implementations::scanner::py {

using scanner::LineInfo;
using scanner::NodeInfo;
using scanner::NodeKind;
using scanner::SyntaxNode;
using scanner::SyntaxTree;

/// The kind of an `ast` node, by its class (looked up once per class).
NodeKind kind_of(PyObject* node);

// One tree of the interpreter's `ast`, indexed once: every node's object beside its plain
// form. The root keeps every node alive; the index borrows them.
struct AstTree {
  nb::object root;
  std::vector<PyObject*> objects;
  std::unordered_map<PyObject*, int> index;
  SyntaxTree syntax;
  /// The file of a user's module the tree was parsed from; empty for the scanned text.
  std::string source_file;
  /// What each statement reads and assigns, labelled, worked out on its first trace event:
  /// a statement in a loop, or a per-row callback, is met again on every pass.
  mutable std::unordered_map<int, NodeInfo> node_infos;
  /// The text of the value of each `return` statement that has handed a value to the user's
  /// code, as `ast.unparse` writes it (none for a bare `return`): a function returns often.
  mutable std::unordered_map<int, std::optional<std::string>> returned_texts;
  /// The trees of the single-target assignments each tuple assignment splits into, made on
  /// the first value its line receives: each element's node is the root of its tree.
  mutable std::unordered_map<int, std::vector<std::shared_ptr<const AstTree>>> tuple_splits;
  /// The line of the call that ends at an instruction's end, by statement and that end
  /// (`call_start_line`, -1 for none): the values a line hands over come from a few
  /// instructions, returned over and over by a loop or by the tasks of one gather.
  mutable std::unordered_map<std::uint64_t, int> call_starts;
  /// The loop's statement that filled a list a statement reads (`loop_appending_to`, -1 for
  /// none), by statement and the list's name: a per-row function reads its lists on every call.
  mutable std::map<std::pair<int, std::string>, int> loop_appends;
  /// For the tree of one element's single-target assignment: the tree and index of the tuple
  /// assignment of the user's text it was split from (null and -1 for a parsed text). That
  /// tree holds the pieces in `tuple_splits` while its parser lives: the parser's end lets
  /// them go.
  std::shared_ptr<const AstTree> split_from;
  int split_statement = -1;

  /// Indexes the tree below `root` (an `ast.AST`).
  static std::shared_ptr<AstTree> build(nb::object root);
};

// A node of a parsed source as the other parts see it: its position, its regenerated
// text (`as_string()`), its plain name, its parent and ancestors. It keeps its tree alive.
class AstNode {
 public:
  AstNode(std::shared_ptr<const AstTree> tree, int index) : tree_(std::move(tree)), index_(index) {}

  const AstTree& tree() const { return *tree_; }
  const std::shared_ptr<const AstTree>& tree_ptr() const { return tree_; }
  int index() const { return index_; }
  const SyntaxNode& node() const { return tree_->syntax.at(index_); }
  nb::handle object() const { return tree_->objects[static_cast<std::size_t>(index_)]; }

  nb::object attr(const char* name) const { return nb::getattr(object(), name, nb::none()); }
  nb::str as_string() const;
  nb::str repr_name() const;
  nb::object parent() const;
  nb::list node_ancestors() const;
  nb::str kind_name() const;
  /// The tuple assignment of the user's text that this single assignment of one element was
  /// split from, or None for a node of the text itself.
  nb::object split_from() const;

 private:
  std::shared_ptr<const AstTree> tree_;
  int index_;
};

// The Python objects of the nodes that a scan's states hold, one per node: the states of a
// line met again (a task's line in every task, a loop's pass) share it instead of each
// getting a new one. Held for one scan's run; emptied at its start and end.
class NodeObjects {
 public:
  nb::object of(const AstNode& node);
  void clear() noexcept;

 private:
  struct Key {
    const AstTree* tree;
    int index;
    bool operator==(const Key& other) const { return tree == other.tree && index == other.index; }
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return std::hash<const void*>()(key.tree) ^ (static_cast<std::size_t>(key.index) * 0x9E3779B97F4A7C15ULL);
    }
  };
  // Each object keeps its tree alive, so no key outlives its tree.
  std::unordered_map<Key, nb::object, KeyHash> objects_;
};

// The parsed view of one source text: its tree, the statement node that owns each line,
// and the per-line record of the tracer.
class AstParser {
 public:
  AstParser() = default;
  AstParser(const AstParser&) = delete;
  AstParser& operator=(const AstParser&) = delete;
  ~AstParser();

  /// The `ast` classes of the statements that own lines in the line map, in order.
  static nb::tuple node_types_to_capture();

  /// Parses `source`, the text of `source_file` (empty for the scanned text).
  void parse_source(const std::string& source, const std::string& source_file = std::string());
  /// Takes the parse of `earlier` when it was made of the same text of the same file (the
  /// tree, its line map and the records worked out on it, which depend on the text alone);
  /// otherwise parses `source`. A text met again in the next scan is not parsed again.
  void parse_source(const std::string& source, const std::string& source_file, const AstParser* earlier);
  const std::shared_ptr<const AstTree>& tree() const { return tree_; }
  /// The scan's record of `line`, or nullptr for a line no statement owns. Here augmented
  /// and annotated assignments own their lines, which the line map leaves to an enclosing
  /// block or unmapped.
  const LineInfo* line(long line) const;
  /// The line map: the node that owns `line` (None when no statement does).
  nb::object node_at(long line) const;
  nb::dict line_mappings() const;
  /// The function around the line map's node of `line`, or "main".
  std::string get_func_name(long line) const;
  /// The function name of the scan's record of `line`, or "main".
  std::string scan_func_name(long line) const;

  static std::string format_func_name(const AstNode& node);
  /// What the node reads and assigns, made once per node of a tree: the answer lives as long
  /// as the node's tree.
  static const NodeInfo& parse_node_info(const AstNode& node);
  static bool is_tuple_return(const AstNode& node);
  static bool is_list_comprehension(const AstNode& node);
  /// One single-target assignment per element of a tuple assignment, nested tuples split.
  static std::vector<AstNode> split_tuple_return(const AstNode& node);
  /// The node a value computed at `at` on the line of tuple assignment `statement` belongs
  /// to: the single-target assignment of the element whose value holds `at`, or the whole
  /// statement when no element does. The split is made once per statement.
  static AstNode tuple_element_node(const AstNode& statement, const scanner::SourceSpan& at);
  static std::string get_imports(const std::string& source);
  /// `get_imports` of a source already parsed into `tree`.
  static std::string imports_of(const std::shared_ptr<const AstTree>& tree);
  static nb::object find_enclosing_loop(const AstNode& node);
  static std::vector<AstNode> find_all_enclosing_loops(const AstNode& node);
  static std::vector<std::pair<std::string, long>> get_loop_iterated_variables(const AstNode& loop);
  static std::vector<std::string> get_function_inputs(const AstNode& node);

 private:
  std::shared_ptr<const AstTree> tree_;
  /// The text the tree was parsed from.
  std::string source_;
  std::unordered_map<long, LineInfo> lines_;
  /// The line map: line to the index of the node that owns it.
  std::unordered_map<long, int> mapped_;
};

/// The line a value returned into statement `node` is recorded on, the frame standing on
/// `line` at the instruction `at`: where the call that returned it starts, which a method
/// chained over several lines does not stand on (`call_start_line`); else `line`.
long returned_on_line(const AstNode& node, const scanner::SourceSpan& at, long line);

/// `AstParser.parse_node_info` for Python: ({name: {labels}}, assigned names).
nb::tuple node_info_tuple(const AstNode& node);

/// `AstParser.get_loop_iterated_variables` for Python: a set of (name, line) pairs.
nb::set loop_iterated_variable_set(const AstNode& loop);

}  // namespace pellar::engine::implementations::scanner::py
