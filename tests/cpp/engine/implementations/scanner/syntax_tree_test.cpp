/*
 * Builds small syntax trees by hand and checks what the query functions read from them: the names
 * a statement reads and assigns, the statement that owns a line, the loops around it, and the call
 * or tuple element a source span belongs to. TreeBuilder holds the tree being made; each add
 * returns the new node's index, which later adds take as parent and the expectations compare with.
 * Nodes go in by source order, parent before child, and the tree queries run on what finish()
 * returned. Lines count from one, columns from zero with an exclusive end.
 */
#include "engine/implementations/scanner/syntax_tree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pellar::engine::implementations::scanner {
namespace {

// Builds trees the way the parser indexes them: pre-order, each node in a field of its parent.
class TreeBuilder {
 public:
  // The module is node 0, so tests pass 0 as the parent of a top-level statement.
  TreeBuilder() {
    SyntaxNode root;
    root.kind = NodeKind::kModule;
    tree_.nodes.push_back(std::move(root));
  }

  // Appends a node and links it into its parent, which must already be in the tree. A negative
  // `end_line` means the node ends on the line it starts on. `load` is false for a target that is
  // assigned and true for a name that is read, which is how the queries can tell `out` from `df`
  // in `out = df.sum()`.
  int add(int parent, const char* field, NodeKind kind, int line, int end_line = -1, std::string name = {},
          bool load = true) {
    SyntaxNode node;
    node.parent = parent;
    node.kind = kind;
    node.own_lineno = line;
    node.end_lineno = end_line < 0 ? line : end_line;
    node.name = std::move(name);
    node.load = load;
    const int index = static_cast<int>(tree_.nodes.size());
    tree_.nodes.push_back(std::move(node));
    // This reference is taken only after the push_back above, because growing the vector may move
    // its nodes and would leave an earlier reference dangling.
    SyntaxNode& owner = tree_.nodes[static_cast<std::size_t>(parent)];
    owner.children.push_back(index);
    bool placed = false;
    // Nodes added under the same field name share one SyntaxField, in the order added: two `elts`
    // of a tuple become one field with two indexes. `children` lists the node as well, whatever
    // its field.
    for (SyntaxField& existing : owner.fields) {
      if (existing.name == field) {
        existing.nodes.push_back(index);
        placed = true;
      }
    }
    if (!placed) owner.fields.push_back(SyntaxField{field, {index}});
    return index;
  }
  int name(int parent, const char* field, int line, std::string id, bool load = true) {
    return add(parent, field, NodeKind::kName, line, line, std::move(id), load);
  }
  /// Gives node `i` its columns; it ends on `end_line` when given, else on its last line.
  void columns(int i, int col, int end_col, int end_line = -1) {
    SyntaxNode& node = tree_.nodes[static_cast<std::size_t>(i)];
    node.col_offset = col;
    node.end_col_offset = end_col;
    if (end_line >= 0) node.end_lineno = end_line;
  }
  // Returns a copy and keeps the builder's own tree, so a test can add more statements and call
  // this again while the trees it took earlier stay as they were.
  SyntaxTree finish() {
    tree_.finish();
    return tree_;
  }

 private:
  SyntaxTree tree_;
};

// The chain nests backwards: the call of `sum` is the outer node, and the call of `groupby` sits
// below it as the value of the attribute `sum`.
TEST(SyntaxTreeTest, AssignmentReadsAreLabelledByTheOutermostCallTheyFlowInto) {
  // out = df.groupby(key).sum()
  TreeBuilder b;
  const int assign = b.add(0, "body", NodeKind::kAssign, 1);
  b.name(assign, "targets", 1, "out", false);
  const int outer = b.add(assign, "value", NodeKind::kCall, 1);
  const int sum = b.add(outer, "func", NodeKind::kAttribute, 1, 1, "sum");
  const int inner = b.add(sum, "value", NodeKind::kCall, 1);
  const int groupby = b.add(inner, "func", NodeKind::kAttribute, 1, 1, "groupby");
  b.name(groupby, "value", 1, "df");
  b.name(inner, "args", 1, "key");
  const SyntaxTree tree = b.finish();

  const NodeReads reads = node_reads(tree, assign);
  EXPECT_EQ(reads.assign_names, (std::vector<std::string>{"out"}));
  // Both names stand inside the inner call, but its result flows on into `sum()`, so each read
  // carries the index of the outer call and not of the nearest one.
  EXPECT_EQ(reads.reads, (std::vector<std::pair<std::string, int>>{{"df", outer}, {"key", outer}}));
}

TEST(SyntaxTreeTest, StatementKindsNameWhatTheyAssign) {
  TreeBuilder b;
  // a, b = f(x), y
  const int tuple_assign = b.add(0, "body", NodeKind::kAssign, 1);
  const int targets = b.add(tuple_assign, "targets", NodeKind::kTuple, 1);
  b.name(targets, "elts", 1, "a", false);
  b.name(targets, "elts", 1, "b", false);
  const int values = b.add(tuple_assign, "value", NodeKind::kTuple, 1);
  const int call = b.add(values, "elts", NodeKind::kCall, 1);
  b.name(call, "func", 1, "f");
  b.name(call, "args", 1, "x");
  const int y = b.name(values, "elts", 1, "y");
  // return z
  const int ret = b.add(0, "body", NodeKind::kReturn, 2);
  const int z = b.name(ret, "value", 2, "z");
  // for row in rows(data): ...
  const int loop = b.add(0, "body", NodeKind::kFor, 3, 4);
  b.name(loop, "target", 3, "row", false);
  const int iter = b.add(loop, "iter", NodeKind::kCall, 3);
  b.name(iter, "func", 3, "rows");
  b.name(iter, "args", 3, "data");
  b.add(loop, "body", NodeKind::kExpr, 4);
  // total: int (no value)
  const int bare = b.add(0, "body", NodeKind::kAnnAssign, 5);
  b.name(bare, "target", 5, "total", false);
  b.name(bare, "annotation", 5, "int");
  const SyntaxTree tree = b.finish();

  EXPECT_TRUE(is_tuple_return(tree, tuple_assign));
  EXPECT_FALSE(is_tuple_return(tree, ret));
  const NodeReads pair = node_reads(tree, tuple_assign);
  EXPECT_EQ(pair.assign_names, (std::vector<std::string>{"a", "b"}));
  // Each read is labelled within its own tuple element: `f` and `x` by the call that holds them,
  // and `y`, which flows into no call, by its own name node.
  EXPECT_EQ(pair.reads, (std::vector<std::pair<std::string, int>>{{"f", call}, {"x", call}, {"y", y}}));

  const NodeReads returned = node_reads(tree, ret);
  // A return has no target, so a fixed name stands in for the assigned one.
  EXPECT_EQ(returned.assign_names, (std::vector<std::string>{"anon_return"}));
  EXPECT_EQ(returned.reads, (std::vector<std::pair<std::string, int>>{{"z", z}}));

  // A loop over a call is named by the first name the call reads.
  const NodeReads looped = node_reads(tree, loop);
  EXPECT_EQ(looped.assign_names, (std::vector<std::string>{"rows"}));
  EXPECT_EQ(looped.reads, (std::vector<std::pair<std::string, int>>{{"rows", iter}, {"data", iter}}));

  const NodeReads annotated = node_reads(tree, bare);
  EXPECT_EQ(annotated.assign_names, (std::vector<std::string>{"anon_return"}));
  EXPECT_EQ(annotated.reads, (std::vector<std::pair<std::string, int>>{{"int", bare}}));
}

TEST(SyntaxTreeTest, LineMapGivesEachLineToItsInnermostStatement) {
  TreeBuilder b;
  // 1 @decorator
  // 2 def step(frame):
  // 3     if ready:
  // 4         frame = clean(frame)
  // 5     else:
  // 6         frame += 1
  // 7     for i in items:
  // 8         total: int = i
  const int function = b.add(0, "body", NodeKind::kFunctionDef, 2, 8, "step");
  b.name(function, "decorator_list", 1, "decorator");
  const int branch = b.add(function, "body", NodeKind::kIf, 3, 6);
  b.name(branch, "test", 3, "ready");
  const int assign = b.add(branch, "body", NodeKind::kAssign, 4);
  b.name(assign, "targets", 4, "frame", false);
  const int augmented = b.add(branch, "orelse", NodeKind::kAugAssign, 6);
  const int loop = b.add(function, "body", NodeKind::kFor, 7, 8);
  b.name(loop, "target", 7, "i", false);
  b.name(loop, "iter", 7, "items");
  const int annotated = b.add(loop, "body", NodeKind::kAnnAssign, 8);
  b.name(annotated, "target", 8, "total", false);
  b.name(annotated, "value", 8, "i");
  const SyntaxTree tree = b.finish();

  EXPECT_EQ(tree.at(function).lineno, 1);
  const LineMap map = map_lines(tree);
  EXPECT_EQ(map.mapped, (std::unordered_map<long, int>{{1, function}, {3, branch}, {4, assign}, {7, loop}, {8, loop}}));
  EXPECT_EQ(map.owners.at(6), augmented);
  EXPECT_EQ(map.owners.at(8), annotated);

  const LineInfo& inside = map.described.at(annotated);
  EXPECT_EQ(inside.func_name, "step");
  EXPECT_EQ(inside.loops, (std::vector<int>{loop}));
  // A loop variable is paired with the line of its target, here 7, and not with the line of the
  // statement that lies inside the loop.
  EXPECT_EQ(inside.loop_vars, (std::vector<std::pair<std::string, long>>{{"i", 7}}));
  // This assignment is in the same function but in the `if` branch, before the loop starts, so it
  // has no loops.
  EXPECT_EQ(map.described.at(assign).loops, std::vector<int>{});
  // Code outside a function counts as belonging to `main`.
  EXPECT_EQ(enclosing_function_name(tree, 0), "main");
}

TEST(SyntaxTreeTest, LoopsAndCallInputs) {
  TreeBuilder b;
  // for (i, j) in pairs:
  //     while more:
  //         for k in ks:
  //             use(k, scale=j, size=3)
  // else:
  //     for late in after: pass
  const int outer = b.add(0, "body", NodeKind::kFor, 1, 6);
  const int target = b.add(outer, "target", NodeKind::kTuple, 1);
  b.name(target, "elts", 1, "i", false);
  b.name(target, "elts", 1, "j", false);
  b.name(outer, "iter", 1, "pairs");
  const int loop = b.add(outer, "body", NodeKind::kWhile, 2, 4);
  b.name(loop, "test", 2, "more");
  const int inner = b.add(loop, "body", NodeKind::kFor, 3, 4);
  b.name(inner, "target", 3, "k", false);
  b.name(inner, "iter", 3, "ks");
  const int statement = b.add(inner, "body", NodeKind::kExpr, 4);
  const int call = b.add(statement, "value", NodeKind::kCall, 4);
  b.name(call, "func", 4, "use");
  b.name(call, "args", 4, "k");
  const int scale = b.add(call, "keywords", NodeKind::kKeyword, 4);
  b.name(scale, "value", 4, "j");
  const int size = b.add(call, "keywords", NodeKind::kKeyword, 4);
  b.add(size, "value", NodeKind::kOther, 4);
  // Only the field tells this loop from one in the body: it hangs in `orelse`, which runs after
  // the outer loop has finished iterating.
  const int late = b.add(outer, "orelse", NodeKind::kFor, 6);
  b.name(late, "target", 6, "late", false);
  const SyntaxTree tree = b.finish();

  EXPECT_EQ(enclosing_loop(tree, statement), inner);
  // Loops are listed from the innermost outwards, and a `while` counts as one although it binds no
  // variable.
  EXPECT_EQ(enclosing_loops(tree, statement), (std::vector<int>{inner, loop, outer}));
  EXPECT_EQ(enclosing_loop(tree, 0), -1);
  // The search goes down from the given loop through the `while` to the loop over `ks`. Names of
  // one tuple target come out last first, so `j` stands before `i`, and `late` is missing because
  // its loop is in the `else` part.
  EXPECT_EQ(loop_iterated_variables(tree, outer),
            (std::vector<std::pair<std::string, long>>{{"j", 1}, {"i", 1}, {"k", 3}}));
  // Only names passed to the call count, positional ones before keywords. The callee `use` is no
  // input, and `size=3` passes no name.
  EXPECT_EQ(function_inputs(tree, 0), (std::vector<std::string>{"k", "j"}));
}

TEST(SyntaxTreeTest, AttributeAndSubscriptLoopTargetsBindNoVariable) {
  TreeBuilder b;
  // for obj.attr in items:       (line 1)
  //     for d["k"] in values:    (line 2)
  //         for x, *rest in rows: pass   (line 3)
  const int outer = b.add(0, "body", NodeKind::kFor, 1, 3);
  // The attribute is what the loop assigns, so its `load` is false, while `obj` inside it is only
  // read and keeps the default. The -1 just fills the place of the end line.
  const int attribute = b.add(outer, "target", NodeKind::kAttribute, 1, -1, "attr", false);
  b.name(attribute, "value", 1, "obj");
  b.name(outer, "iter", 1, "items");
  const int middle = b.add(outer, "body", NodeKind::kFor, 2, 3);
  const int subscript = b.add(middle, "target", NodeKind::kSubscript, 2, -1, {}, false);
  b.name(subscript, "value", 2, "d");
  b.add(subscript, "slice", NodeKind::kOther, 2);
  b.name(middle, "iter", 2, "values");
  const int inner = b.add(middle, "body", NodeKind::kFor, 3);
  const int pattern = b.add(inner, "target", NodeKind::kTuple, 3, -1, {}, false);
  b.name(pattern, "elts", 3, "x", false);
  const int starred = b.add(pattern, "elts", NodeKind::kStarred, 3, -1, {}, false);
  b.name(starred, "value", 3, "rest", false);
  b.name(inner, "iter", 3, "rows");
  const SyntaxTree tree = b.finish();

  using Pairs = std::vector<std::pair<std::string, long>>;
  // `obj` and `d` are read in order to store into them, so neither is a loop variable. A starred
  // name is bound like a plain one. As only the innermost loop binds names, the same two come back
  // from all three starting points.
  EXPECT_EQ(loop_iterated_variables(tree, outer), (Pairs{{"rest", 3}, {"x", 3}}));
  EXPECT_EQ(loop_iterated_variables(tree, middle), (Pairs{{"rest", 3}, {"x", 3}}));
  EXPECT_EQ(loop_iterated_variables(tree, inner), (Pairs{{"rest", 3}, {"x", 3}}));
}

TEST(SyntaxTreeTest, ImportsAndLabels) {
  TreeBuilder b;
  b.add(0, "body", NodeKind::kImport, 1);
  const int function = b.add(0, "body", NodeKind::kFunctionDef, 2, 3, "f");
  b.add(function, "body", NodeKind::kImportFrom, 3);
  b.add(0, "body", NodeKind::kImportFrom, 4);
  const SyntaxTree tree = b.finish();
  // Listed from the last top-level statement down, each statement before what it holds.
  EXPECT_EQ(import_statements(tree), (std::vector<int>{4, 3, 1}));

  // Names keep the order in which they first came, and so do the labels under each name. The
  // second `df` with `load` adds nothing, since that label is already there.
  NodeInfo info;
  info.add("df", "load");
  info.add("x", "f");
  info.add("df", "merge");
  info.add("df", "load");
  EXPECT_EQ(info.parent_info,
            (std::vector<std::pair<std::string, std::vector<std::string>>>{{"df", {"load", "merge"}}, {"x", {"f"}}}));
  // Several node classes of Python's `ast` can share one kind: a generator expression counts as a
  // comprehension, and a class without a kind of its own becomes kOther.
  EXPECT_EQ(node_kind("GeneratorExp"), NodeKind::kComprehension);
  EXPECT_EQ(node_kind("BinOp"), NodeKind::kOther);
}

TEST(SyntaxTreeTest, AValueBelongsToTheTupleElementWhoseSourceHoldsWhereItWasComputed) {
  // (a, b), c = (f(x), g(y)), h(z)
  // 0123456789012345678901234567890
  // x, y = (load(1)
  //         .head(1), 0)   -- the first value's call spans two lines
  TreeBuilder b;
  const int assign = b.add(0, "body", NodeKind::kAssign, 1);
  const int targets = b.add(assign, "targets", NodeKind::kTuple, 1);
  const int pair = b.add(targets, "elts", NodeKind::kTuple, 1);
  b.name(pair, "elts", 1, "a", false);
  b.name(pair, "elts", 1, "b", false);
  b.name(targets, "elts", 1, "c", false);
  const int values = b.add(assign, "value", NodeKind::kTuple, 1);
  b.columns(values, 12, 30);
  const int inner = b.add(values, "elts", NodeKind::kTuple, 1);
  b.columns(inner, 12, 24);
  // Elements are numbered by the values inside nested tuples and not by the top-level ones: f(x)
  // is 0, g(y) is 1 and h(z) is 2, the order in which `a`, `b` and `c` receive them.
  const int calls[] = {b.add(inner, "elts", NodeKind::kCall, 1), b.add(inner, "elts", NodeKind::kCall, 1),
                       b.add(values, "elts", NodeKind::kCall, 1)};
  b.columns(calls[0], 13, 17);
  b.columns(calls[1], 19, 23);
  b.columns(calls[2], 26, 30);
  const int spread = b.add(0, "body", NodeKind::kAssign, 2, 3);
  const int spread_targets = b.add(spread, "targets", NodeKind::kTuple, 2);
  b.name(spread_targets, "elts", 2, "x", false);
  b.name(spread_targets, "elts", 2, "y", false);
  const int spread_values = b.add(spread, "value", NodeKind::kTuple, 2, 3);
  const int chained = b.add(spread_values, "elts", NodeKind::kCall, 2, 3);
  b.columns(chained, 8, 16);
  const int zero = b.add(spread_values, "elts", NodeKind::kOther, 3);
  b.columns(zero, 18, 19);
  const int plain = b.add(0, "body", NodeKind::kAssign, 4);
  b.name(plain, "targets", 4, "out", false);
  const int plain_value = b.add(plain, "value", NodeKind::kCall, 4);
  b.columns(plain_value, 6, 12);
  const SyntaxTree tree = b.finish();

  struct Case {
    int statement;
    SourceSpan at;
    int element;
  };
  // The numbers in a span are line, column, end line and end column. An element is named only when
  // the whole span lies within it: 18 to 25 covers all of g(y), at 19 to 23, but reaches beyond it
  // on both sides and gives -1.
  const Case cases[] = {
      {assign, {1, 13, 1, 17}, 0},                               // f(x) itself
      {assign, {1, 15, 1, 16}, 0},                               // x, inside f(x)
      {assign, {1, 19, 1, 23}, 1},                               // g(y)
      {assign, {1, 26, 1, 30}, 2},                               // h(z), after the nested pair
      {assign, {1, 12, 1, 24}, -1},                              // the nested pair is no element of its own
      {assign, {1, 0, 1, 30}, -1},                               // the whole line
      {assign, {1, 18, 1, 25}, -1},                              // across two elements
      {assign, {1, -1, 1, -1}, -1},                              // code without columns
      {spread, {2, 8, 3, 16}, 0},                                // the chained call as written
      {spread, {3, 8, 3, 16}, 0},                                // a method call placed on the line of its name
      {spread, {2, 8, 2, 15}, 0},                                // load(1)
      {spread, {3, 18, 3, 19}, 1},  {plain, {4, 6, 4, 12}, -1},  // no tuple assignment
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tuple_element_at(tree, c.statement, c.at), c.element)
        << c.statement << " " << c.at.line << ":" << c.at.col << "-" << c.at.end_line << ":" << c.at.end_col;
  }
}

TEST(SyntaxTreeTest, AReturnedValueStartsOnTheLineOfTheCallThatReturnedIt) {
  // wide = long.pivot(1,
  //                   2).reset_index()   -- the method's instruction stands on line 2
  // models = {"a": A(),
  //           "b": B()}                  -- each call on a line of its own
  TreeBuilder b;
  const int chained_statement = b.add(0, "body", NodeKind::kAssign, 1, 2);
  b.name(chained_statement, "targets", 1, "wide", false);
  const int chained = b.add(chained_statement, "value", NodeKind::kCall, 1, 2);
  // Both calls of this chain start at 1:7 and differ only in their end: 2:34 for the whole chain
  // and 2:20 for the pivot.
  b.columns(chained, 7, 34);
  const int method = b.add(chained, "func", NodeKind::kAttribute, 1, 2);
  b.columns(method, 7, 32);
  const int pivot = b.add(method, "value", NodeKind::kCall, 1, 2);
  b.columns(pivot, 7, 20);
  const int listed = b.add(0, "body", NodeKind::kAssign, 3, 4);
  b.name(listed, "targets", 3, "models", false);
  const int mapping = b.add(listed, "value", NodeKind::kOther, 3, 4);
  b.columns(mapping, 9, 20);
  b.columns(b.add(mapping, "values", NodeKind::kCall, 3), 15, 18);
  b.columns(b.add(mapping, "values", NodeKind::kCall, 4), 15, 18);
  const SyntaxTree tree = b.finish();

  struct Case {
    int statement;
    SourceSpan at;
    int line;
  };
  // The first span starts at 2:21, at the method's name, but ends at 2:34 like the whole chain,
  // whose first line is 1. In the dictionary each call starts on its own line, and the span of the
  // dictionary itself gives -1.
  const Case cases[] = {
      {chained_statement, {2, 21, 2, 34}, 1},  // reset_index(), placed on the line of its name
      {chained_statement, {1, 7, 2, 20}, 1},   // the pivot
      {listed, {3, 15, 3, 18}, 3},             // A()
      {listed, {4, 15, 4, 18}, 4},             // B()
      {listed, {3, 9, 4, 20}, -1},             // the mapping is no call
      {listed, {4, -1, 4, -1}, -1},            // code without columns
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_start_line(tree, c.statement, c.at), c.line)
        << c.statement << " " << c.at.line << ":" << c.at.col << "-" << c.at.end_line << ":" << c.at.end_col;
  }
}

TEST(SyntaxTreeTest, OnlyTheOutermostCallOfTheLastPlainStatementEndsAModuleRun) {
  // def f(): return run(main())   -- a function's statement
  // first = run(main())           -- not the last statement
  // a, b = pair()
  // parts = run(main())
  TreeBuilder b;
  const int function = b.add(0, "body", NodeKind::kFunctionDef, 1);
  const int returned = b.add(function, "body", NodeKind::kReturn, 1);
  b.columns(b.add(returned, "value", NodeKind::kCall, 1), 16, 27);
  const int first = b.add(0, "body", NodeKind::kAssign, 2);
  b.name(first, "targets", 2, "first", false);
  b.columns(b.add(first, "value", NodeKind::kCall, 2), 8, 19);
  const int unpacked = b.add(0, "body", NodeKind::kAssign, 3);
  const int pair_targets = b.add(unpacked, "targets", NodeKind::kTuple, 3);
  b.name(pair_targets, "elts", 3, "a", false);
  b.name(pair_targets, "elts", 3, "b", false);
  b.columns(b.add(unpacked, "value", NodeKind::kCall, 3), 7, 13);
  // This tree is taken while the unpacking is still the last statement. In the later trees the
  // statement after it would already rule it out, and the tuple target would go untested.
  const SyntaxTree unpacking_last = b.finish();
  const int last = b.add(0, "body", NodeKind::kAssign, 4);
  b.name(last, "targets", 4, "parts", false);
  const int outer = b.add(last, "value", NodeKind::kCall, 4);
  b.columns(outer, 8, 19);
  b.columns(b.add(outer, "args", NodeKind::kCall, 4), 12, 18);
  const SyntaxTree tree = b.finish();
  // pass; pass   -- runs nothing after it
  b.add(0, "body", NodeKind::kPass, 5);
  b.add(0, "body", NodeKind::kPass, 6);
  // The builder goes on from the same nodes, so `last` keeps its index in this tree and the next.
  // They differ from `tree` only in what follows that statement: first two passes, then an
  // expression too.
  const SyntaxTree passing = b.finish();
  // print(parts) -- reads the names it assigned
  b.add(0, "body", NodeKind::kExpr, 7);
  const SyntaxTree reading = b.finish();

  struct Case {
    int statement;
    SourceSpan at;
    bool ends;
  };
  // The call run(main()) spans columns 8 to 19 and main() 12 to 18. The first span starts where
  // main() does but ends at 19, with the outer call, so it is the end that separates the first
  // case from the third.
  const Case cases[] = {
      {last, {4, 12, 4, 19}, true},       // run(...): its instruction starts at the method's name
      {last, {4, 8, 4, 19}, true},        // the whole call
      {last, {4, 12, 4, 18}, false},      // main(), inside it
      {last, {4, -1, 4, -1}, false},      // code without columns
      {first, {2, 8, 2, 19}, false},      // a statement after it still runs
      {returned, {1, 16, 1, 27}, false},  // inside a function
      {0, {4, 8, 4, 19}, false},          // the module itself
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ends_module_run(tree, c.statement, c.at), c.ends)
        << c.statement << " " << c.at.line << ":" << c.at.col << "-" << c.at.end_line << ":" << c.at.end_col;
  }
  // Names unpacked from the value may each hold one of its items.
  EXPECT_FALSE(ends_module_run(unpacking_last, unpacked, {3, 7, 3, 13}));
  // A pass after the statement does nothing with the result, so the run still ends there. An
  // expression after the passes could read `parts`, and then it does not.
  EXPECT_TRUE(ends_module_run(passing, last, {4, 8, 4, 19}));
  EXPECT_FALSE(ends_module_run(reading, last, {4, 8, 4, 19}));
}

TEST(SyntaxTreeTest, ACalleeOfNamesAndAttributesIsReadFromTheTree) {
  TreeBuilder b;
  // a = pd.DataFrame(x); b = make(x)(y); c = frame.groupby(x).sum(); d = rows[0].copy(); e = x
  const int first = b.add(0, "body", NodeKind::kAssign, 1);
  const int call = b.add(first, "value", NodeKind::kCall, 1);
  const int callee = b.add(call, "func", NodeKind::kAttribute, 1, 1, "DataFrame");
  const int pd = b.name(callee, "value", 1, "pd");
  const int argument = b.name(call, "args", 1, "x");
  const int second = b.add(0, "body", NodeKind::kAssign, 2);
  const int outer = b.add(second, "value", NodeKind::kCall, 2);
  // The callee of the outer call is itself a call, so the outer one has no plain text, while the
  // inner one still reads as `make`.
  const int inner = b.add(outer, "func", NodeKind::kCall, 2);
  const int make = b.name(inner, "func", 2, "make");
  const int third = b.add(0, "body", NodeKind::kAssign, 3);
  const int sum_call = b.add(third, "value", NodeKind::kCall, 3);
  const int sum = b.add(sum_call, "func", NodeKind::kAttribute, 3, 3, "sum");
  const int groupby_call = b.add(sum, "value", NodeKind::kCall, 3);
  const int groupby = b.add(groupby_call, "func", NodeKind::kAttribute, 3, 3, "groupby");
  const int frame = b.name(groupby, "value", 3, "frame");
  const int fourth = b.add(0, "body", NodeKind::kAssign, 4);
  const int copy_call = b.add(fourth, "value", NodeKind::kCall, 4);
  const int copy = b.add(copy_call, "func", NodeKind::kAttribute, 4, 4, "copy");
  const int item = b.add(copy, "value", NodeKind::kSubscript, 4);
  b.name(item, "value", 4, "rows");
  const int fifth = b.add(0, "body", NodeKind::kAssign, 5);
  const int read = b.name(fifth, "value", 5, "x");
  SyntaxTree tree = b.finish();
  // A call gives the text of its callee, and a name or attribute its own dotted text. The chain
  // down to the first name may hold nothing but attributes: `frame.groupby` has a text, but `sum`
  // above it is reached through a call and `copy` through a subscript, so neither has one.
  const std::vector<std::pair<int, std::optional<std::string>>> cases = {
      {call, "pd.DataFrame"},
      {callee, "pd.DataFrame"},
      {pd, "pd"},
      {argument, "x"},
      {outer, std::nullopt},
      {inner, "make"},
      {make, "make"},
      {sum_call, std::nullopt},
      {sum, std::nullopt},
      {groupby_call, "frame.groupby"},
      {frame, "frame"},
      {copy_call, std::nullopt},
      {item, std::nullopt},
      {read, "x"},
      {first, std::nullopt},
      {-1, std::nullopt},
      {1000, std::nullopt},
  };
  // Indexes outside the tree, -1 and 1000, must give no text just as a statement does.
  for (const auto& [node, text] : cases) EXPECT_EQ(plain_callee_text(tree, node), text) << node;
}

TEST(SyntaxTreeTest, TheListAFrameIsMadeFromWasFilledByTheLastAppendOfAFinishedLoop) {
  TreeBuilder b;
  // 1 rows = []            5 for row in more:           9 def build(rows):
  // 2 for row in source:   6     rows.extend([row])     10    for row in source:
  // 3     rows.append(row) 7 other.append(1)            11        rows.append(row)
  // 4 rows.append(last)    8 frame = pd.DataFrame(rows) 12    return pd.DataFrame(rows)
  // 13 for row in source:  14     rows.append(row)      15    inner = pd.DataFrame(rows)
  auto append = [&](int parent, int line, const char* method, const char* list) {
    const int statement = b.add(parent, "body", NodeKind::kExpr, line);
    const int call = b.add(statement, "value", NodeKind::kCall, line);
    const int callee = b.add(call, "func", NodeKind::kAttribute, line, line, method);
    b.name(callee, "value", line, list);
    b.name(call, "args", line, "row");
    // The expected answers are these indexes: loop_appending_to returns the statement that
    // appends, not the loop around it.
    return statement;
  };
  // The end line matters here, since a loop counts only if it has ended before the statement that
  // is asked about.
  auto loop_at = [&](int parent, int line, int end_line) {
    const int loop = b.add(parent, "body", NodeKind::kFor, line, end_line);
    b.name(loop, "target", line, "row", false);
    b.name(loop, "iter", line, "source");
    return loop;
  };
  auto frame_of = [&](int parent, NodeKind kind, int line) {
    const int statement = b.add(parent, "body", kind, line);
    const int call = b.add(statement, "value", NodeKind::kCall, line);
    b.add(call, "func", NodeKind::kAttribute, line, line, "DataFrame");
    b.name(call, "args", line, "rows");
    return statement;
  };
  const int first = append(loop_at(0, 2, 3), 3, "append", "rows");
  append(0, 4, "append", "rows");  // not in a loop
  const int extended = append(loop_at(0, 5, 6), 6, "extend", "rows");
  append(0, 7, "append", "other");
  const int frame = frame_of(0, NodeKind::kAssign, 8);
  const int function = b.add(0, "body", NodeKind::kFunctionDef, 9, 12, "build");
  const int in_function = append(loop_at(function, 10, 11), 11, "append", "rows");
  const int returned = frame_of(function, NodeKind::kReturn, 12);
  const int pass = loop_at(0, 13, 15);
  append(pass, 14, "append", "rows");
  const int inner = frame_of(pass, NodeKind::kAssign, 15);
  const SyntaxTree tree = b.finish();

  EXPECT_EQ(loop_appending_to(tree, frame, "rows"), extended);
  // `other` is appended to once, outside a loop, which is not enough.
  EXPECT_EQ(loop_appending_to(tree, frame, "other"), -1);
  EXPECT_EQ(loop_appending_to(tree, frame, "frame"), -1);
  // A function's own loops, not the module's.
  EXPECT_EQ(loop_appending_to(tree, returned, "rows"), in_function);
  // A loop that has not ended where the frame is made: the rows of the loops before it.
  EXPECT_EQ(loop_appending_to(tree, inner, "rows"), extended);
  EXPECT_EQ(loop_appending_to(tree, first, "rows"), -1);
  EXPECT_EQ(loop_appending_to(tree, -1, "rows"), -1);
}

}  // namespace
}  // namespace pellar::engine::implementations::scanner
