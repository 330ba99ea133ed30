#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::scanner {

/// The node kinds the scanner tells apart; everything else is `kOther`.
enum class NodeKind : std::uint8_t {
  kOther,
  kModule,
  kExpr,
  kAssign,
  kAnnAssign,
  kAugAssign,
  kReturn,
  kFor,
  kAsyncFor,
  kWhile,
  kIf,
  kWith,
  kAsyncWith,
  kFunctionDef,
  kAsyncFunctionDef,
  kCall,
  kName,
  kTuple,
  kAttribute,
  kSubscript,
  kSlice,
  kComprehension,
  kLambda,
  kImport,
  kImportFrom,
  kKeyword,
  kStarred,
  kPass
};

/// The kind of a syntax node by the name of its class in the interpreter's `ast`.
NodeKind node_kind(std::string_view class_name);

/// The statement kinds that own lines in the line map, in order, as `ast` class names.
const std::vector<std::string_view>& captured_statement_names();

/// A node-valued field of a syntax node: its name and the nodes it holds, in order (one for
/// a single node, any number for a list, none when the field is empty or not a node).
struct SyntaxField {
  std::string name;
  std::vector<int> nodes;
};

// One node of a parsed source in plain form: its kind, its lines, its place in the tree,
// the nodes of its fields, and the one name it carries (a variable, attribute or function).
struct SyntaxNode {
  int parent = -1;
  NodeKind kind = NodeKind::kOther;
  /// The first line; that of a decorated function is its first decorator's, as its code says.
  int lineno = -1;
  /// The first line as the node records it (-1 when it has none).
  int own_lineno = -1;
  int end_lineno = -1;
  /// The first and the past-the-end column (UTF-8 bytes, -1 when the node records none).
  int col_offset = -1;
  int end_col_offset = -1;
  /// The child nodes, in field order.
  std::vector<int> children;
  std::vector<SyntaxField> fields;
  /// `id` of a Name, `attr` of an Attribute, `name` of a function; empty otherwise.
  std::string name;
  /// A Name that is read (its context is `Load`).
  bool load = false;

  /// The nodes of the field `name` (none for a field without nodes).
  const std::vector<int>& field(std::string_view field_name) const;
  /// The first node of the field `name`, or -1.
  int first(std::string_view field_name) const;
};

// A parsed source as plain nodes in pre-order; node 0 is the root.
struct SyntaxTree {
  std::vector<SyntaxNode> nodes;

  const SyntaxNode& at(int i) const { return nodes[static_cast<std::size_t>(i)]; }
  bool is_loop(int i) const;
  bool is_function(int i) const;
  /// Sets each function's first line from its decorators; call once the fields are filled.
  void finish();
};

/// What a statement reads and assigns: each variable read with the node whose text labels
/// the call or operation it flows into, in reading order, and the names that receive it.
struct NodeReads {
  std::vector<std::pair<std::string, int>> reads;
  std::vector<std::string> assign_names;
};

/// What a statement reads and assigns, labelled: each variable read, with the labels of the
/// calls or operations it flows into (in first-seen order), and the names that receive it.
struct NodeInfo {
  std::vector<std::pair<std::string, std::vector<std::string>>> parent_info;
  std::vector<std::string> assign_names;
  void add(const std::string& name, const std::string& label);
};

// Everything the tracer needs about one mapped line, computed when the source is parsed so
// that trace events never reach the parser.
struct LineInfo {
  int node = -1;
  std::string func_name = "main";
  bool comprehension = false;
  /// The enclosing loops up to the function body, outermost first.
  std::vector<int> loops;
  /// The stack entries of `loops`, filled by whoever can regenerate their text.
  std::vector<std::string> loop_entries;
  /// The iteration variables of the nearest enclosing loop (may be across functions).
  std::vector<std::pair<std::string, long>> loop_vars;
};

// The lines of a source: the line map proper (the owner of each line) and the scan's view,
// in which augmented and annotated assignments own their lines too, with one record per owner.
struct LineMap {
  std::unordered_map<long, int> mapped;
  std::unordered_map<long, int> owners;
  std::unordered_map<int, LineInfo> described;
};

LineMap map_lines(const SyntaxTree& tree);

/// The name of the function around node `i`, or "main".
std::string enclosing_function_name(const SyntaxTree& tree, int i);
/// The Name nodes read below (and at) `i`, in pre-order.
std::vector<int> load_names(const SyntaxTree& tree, int i);
NodeReads node_reads(const SyntaxTree& tree, int i);
/// An assignment of a tuple to a tuple of the same length.
bool is_tuple_return(const SyntaxTree& tree, int i);
/// A stretch of source: its first line and column and its last line and the column past
/// its end, columns in UTF-8 bytes as both the `ast` and a code object's positions count them.
struct SourceSpan {
  int line = -1;
  int col = -1;
  int end_line = -1;
  int end_col = -1;
};
/// Which of the single assignments that tuple assignment `i` splits into (counted depth
/// first, nested tuples split, as the split lists them) owns an expression evaluated at
/// `at`: the one whose value holds that span. -1 when no element holds it (or `at` has no
/// columns), or when `i` is no tuple assignment.
int tuple_element_at(const SyntaxTree& tree, int i, const SourceSpan& at);
/// The first line of the call below statement `i` whose evaluation ends at the end of `at`
/// (the instruction that made a returned value): for a method chained over several lines
/// (`long.pivot_table(...\n ).reset_index()`) the line its receiver starts on, while the
/// instruction stands on the method's. The outermost such call, in pre-order; -1 for none.
int call_start_line(const SyntaxTree& tree, int i, const SourceSpan& at);
/// Whether the call that made a value returned at `at` is the last code a module's run
/// evaluates: statement `i` is the last of the module's body (node 0) but for `pass`
/// statements after it, an expression or an assignment to plain names only, and its value is
/// a call whose evaluation ends where `at` does. The names it assigns then hold what the call
/// returned, and nothing that reads a name runs after it.
bool ends_module_run(const SyntaxTree& tree, int i, const SourceSpan& at);
/// An assignment of a comprehension or a lambda.
bool is_list_comprehension(const SyntaxTree& tree, int i);
/// The nearest loop at or above `i`, or -1.
int enclosing_loop(const SyntaxTree& tree, int i);
/// The loops at or above `i` up to the function body, innermost first.
std::vector<int> enclosing_loops(const SyntaxTree& tree, int i);
/// The (name, line) pairs the loop and the loops nested in its body iterate, first seen first.
std::vector<std::pair<std::string, long>> loop_iterated_variables(const SyntaxTree& tree, int loop);
/// The names passed, positionally or by keyword, to the calls at or below `i`, in pre-order.
std::vector<std::string> function_inputs(const SyntaxTree& tree, int i);
/// The text before the first parenthesis of `ast.unparse(node)` for a node whose text needs
/// no interpreter: a Name, an Attribute chain down to a Name (`pd.DataFrame`), or a Call of
/// either (its callee alone). Nothing for any other node.
std::optional<std::string> plain_callee_text(const SyntaxTree& tree, int i);
/// The statement that adds the rows of list `name` in a loop, for statement `at` that reads the
/// list once the loop is done (`pd.DataFrame(rows)` after `rows.append({...})` in a `for`): the
/// last expression statement `name.append(...)` or `name.extend(...)` that starts before `at`
/// in a loop of the same function, the loop not holding `at`. -1 for none.
int loop_appending_to(const SyntaxTree& tree, int at, std::string_view name);
/// The import statements of the tree, in the order the scanner lists them.
std::vector<int> import_statements(const SyntaxTree& tree);

}  // namespace pellar::engine::implementations::scanner
