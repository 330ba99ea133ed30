/*
 * Connects Python source text and syntax nodes with the native code-fix functions: it builds
 * regions from nodes, applies one or several fixes, runs pyflakes, and finds names a region reads
 * before they are defined. Two column units meet here. Python's parser counts UTF-8 bytes while
 * regions count characters, so char_column converts on the way into a region and byte_column on
 * the way back to the parser's positions. For the name check, NameWalker turns the parsed tree
 * into a table of scopes, bindings and reads, which is then compared with the region's limits.
 */
#include "common/py/code_utils.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "common/py/typed_attributes.hpp"
#include "common/code_fix.hpp"

namespace pellar::common::py {
namespace {

using namespace nb::literals;

std::string key_list(const std::vector<nb::object>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) out += ", ";
    out += text_of(nb::repr(keys[i]));
  }
  return out + "]";
}

// A missing attribute and one set to None are refused alike, since nodes built by hand often lack
// end positions.
std::int64_t required_int(nb::handle node, const char* field) {
  nb::object value = nb::getattr(node, field, nb::none());
  if (value.is_none()) throw common::InvalidArgument(std::string("the syntax node has no ") + field);
  return attribute_value<std::int64_t>(node, field, value, "an integer");
}

}  // namespace

// The character column of a UTF-8 byte offset into line `line` of `lines`.
std::int64_t char_column(nb::handle lines, std::int64_t line, std::int64_t byte_offset) {
  // Lines count from 1, so 0 is refused as well as anything past the last line.
  if (line < 1 || line > static_cast<std::int64_t>(nb::len(lines))) {
    throw common::InvalidArgument("Line numbers out of bounds: " + std::to_string(line) + "-" + std::to_string(line));
  }
  std::string text = utf8_of(lines[static_cast<std::size_t>(line - 1)]);
  // An offset outside the line is pulled to its nearer end instead of being refused.
  auto cut = static_cast<std::size_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(byte_offset, static_cast<std::int64_t>(text.size()))));
  // For the line "é = x", byte offset 5 cuts after "é = ", which is 4 characters because é takes
  // two bytes.
  return static_cast<std::int64_t>(nb::len(str_from_utf8(std::string_view(text).substr(0, cut))));
}

bool CodeFixRegion::operator==(const CodeFixRegion& other) const {
  // The four numbers are compared first, so Python's own equality on code and file runs only for
  // regions at the same place.
  return start_line == other.start_line && start_column == other.start_column && end_line == other.end_line &&
         end_column == other.end_column && code.equal(other.code) && file.equal(other.file);
}

nb::object CodeFixRegion::equals(nb::handle other) const {
  // NotImplemented, unlike False, lets Python ask the other operand before it decides.
  if (!nb::isinstance<CodeFixRegion>(other)) return nb::borrow(Py_NotImplemented);
  return nb::bool_(*this == nb::cast<const CodeFixRegion&>(other));
}

Py_hash_t CodeFixRegion::hash() const {
  // Equal regions have equal positions, so leaving out code and file keeps the hash consistent
  // with equality; regions that differ only there share a hash but remain distinct dict keys.
  return nb::hash(nb::make_tuple(start_line, start_column, end_line, end_column));
}

nb::str CodeFixRegion::repr() const {
  if (!file.is_none()) {
    return nb::str("CodeFixRegion(code={!r}, start_line={}, start_column={}, end_line={}, end_column={}, file={!r})")
        .format(code, start_line, start_column, end_line, end_column, file);
  }
  return nb::str("CodeFixRegion(code={!r}, start_line={}, start_column={}, end_line={}, end_column={})")
      .format(code, start_line, start_column, end_line, end_column);
}

nb::str module_source(nb::handle path) {
  // tokenize.open picks the encoding from the byte order mark or coding line as Python does, so
  // the text matches what the parser saw.
  nb::object handle = cached_module("tokenize").attr("open")(path);
  nb::object text;
  try {
    text = handle.attr("read")();
  } catch (...) {
    // The file is closed on the failing path too, before the read's error goes on to the caller.
    handle.attr("close")();
    throw;
  }
  handle.attr("close")();
  return nb::borrow<nb::str>(text);
}

CodeFixRegion code_fix_region_from_node(nb::handle node, nb::handle source, nb::handle start_line) {
  // A node of a user's module counts its columns in that module's text, not the script's.
  nb::object file = nb::getattr(node, "source_file", nb::none());
  nb::object text_source = file.is_none() ? nb::borrow(source) : nb::object(module_source(file));
  // Python's parser ends lines only at "\r\n", "\n" and "\r".
  std::u32string text = ucs4_of(text_source);
  // The lines become a Python list because char_column takes its lines as a Python object.
  nb::list parser_lines;
  for (auto piece : split_code_lines(text)) parser_lines.append(str_from_ucs4(piece));
  std::int64_t first = required_int(node, "lineno");
  std::int64_t last = required_int(node, "end_lineno");
  std::int64_t start_column = char_column(parser_lines, first, required_int(node, "col_offset"));
  std::int64_t end_column = char_column(parser_lines, last, required_int(node, "end_col_offset"));
  // A given start_line replaces only the reported first line; the start column was already
  // measured on the node's own line, and the end line stays the node's.
  std::int64_t line = start_line.is_none() ? first : nb::cast<std::int64_t>(start_line);
  // The scanner's nodes regenerate their own text; a node of Python's ast module is unparsed.
  nb::str code(nb::hasattr(node, "as_string") ? node.attr("as_string")() : cached_module("ast").attr("unparse")(node));
  return CodeFixRegion(code, line, start_column, last, end_column, file);
}

nb::str apply_code_fix(nb::handle full_original_code, nb::handle code_fix, std::int64_t start_line,
                       std::int64_t start_column, std::int64_t end_line, std::int64_t end_column) {
  // In UCS-4 each unit is one code point, so the character columns can index the text directly.
  std::u32string text = ucs4_of(full_original_code);
  std::u32string fix = ucs4_of(code_fix);
  return str_from_ucs4(common::apply_code_fix(text, fix, {start_line, start_column, end_line, end_column}));
}

nb::str apply_multiline_code_fix(nb::handle full_original_code, nb::handle code_fixes, nb::handle code_fix_regions) {
  if (nb::len(code_fixes) != nb::len(code_fix_regions)) {
    throw common::InvalidArgument("code_fix_list and code_fix_regions must have same length");
  }
  std::vector<nb::object> without_region;
  std::vector<nb::object> without_fix;
  // Keys are checked in both directions because equal lengths do not prove equal keys; both lists
  // are gathered in full so that one error names every mismatch.
  for (nb::handle key : code_fixes) {
    if (!sequence_contains(code_fix_regions, key)) without_region.push_back(nb::borrow(key));
  }
  for (nb::handle key : code_fix_regions) {
    if (!sequence_contains(code_fixes, key)) without_fix.push_back(nb::borrow(key));
  }
  if (!without_region.empty() || !without_fix.empty()) {
    throw common::InvalidArgument("code fixes and their regions must have the same keys; fixes without a region: " +
                                  key_list(without_region) + ", regions without a fix: " + key_list(without_fix));
  }
  // Regions equal in all five fields count once, under the last key that carries them,
  // placed where the region first occurs.
  nb::dict key_of_region;
  for (nb::handle key : code_fix_regions) {
    nb::object region = code_fix_regions[key];
    // Checked before the region is used as a dict key, and it also covers the cast to
    // CodeFixRegion further down.
    if (!nb::isinstance<CodeFixRegion>(region)) throw common::TypeMismatch("code fix regions must be CodeFixRegion");
    // Assigning to an existing dict key keeps its place and replaces the value: with a and b both
    // carrying region R, the dict ends as R to b, so only the fix of b is applied.
    key_of_region[region] = key;
  }
  nb::set kept;
  for (auto [region, key] : key_of_region) kept.add(key);

  std::vector<KeyedFix> fixes;
  // Fixes are collected in the order of code_fixes, not of the regions, and keys that lost to a
  // later equal region are passed over.
  for (nb::handle key : code_fixes) {
    if (!sequence_contains(kept, key)) continue;
    const auto& region = nb::cast<const CodeFixRegion&>(code_fix_regions[key]);
    // Only the numbers go on to the native function; the region's code and file have done their
    // part in telling regions apart.
    fixes.push_back(KeyedFix{ucs4_of(code_fixes[key]),
                             {region.start_line, region.start_column, region.end_line, region.end_column}});
  }
  std::u32string text = ucs4_of(full_original_code);
  return str_from_ucs4(common::apply_multiline_code_fix(text, std::move(fixes)));
}

nb::tuple verify_code(nb::handle code_str) {
  // Imported here, so that a missing checker cannot break anything but this call.
  nb::module_ api = cached_module("pyflakes.api");
  nb::module_ reporter = cached_module("pyflakes.reporter");
  nb::module_ io = cached_module("io");
  nb::object out = io.attr("StringIO")();
  nb::object err = io.attr("StringIO")();
  // pyflakes writes its warnings to the first stream and syntax or decoding errors to the second.
  nb::object instance = reporter.attr("Reporter")(out, err);
  nb::object count = api.attr("check")(code_str, "<code string>", instance);
  // The order is the number of findings, then the error text, then the warnings, so the streams
  // come back the other way round from how Reporter takes them.
  return nb::make_tuple(count, err.attr("getvalue")(), out.attr("getvalue")());
}

namespace {

// Walks a tree of Python's `ast` module into a `NameTable`: the scopes, and where each name
// is bound and read, in UTF-8 byte columns as the parser counts them.
class NameWalker {
 public:
  NameWalker() : ast_(cached_module("ast")) {
    // Scope 0 is the module, and its parent -1 ends every climb through the scopes.
    table_.scopes.push_back(NameScope{NameScopeKind::kModule, -1});
    declared_.emplace_back();
  }

  // Moves the table out, so a walker serves for one tree only.
  NameTable take(nb::handle tree) {
    visit_all(nb::getattr(tree, "body"), 0);
    return std::move(table_);
  }

 private:
  enum class Declared { kGlobal, kNonlocal };

  bool is(nb::handle node, const char* kind) { return nb::isinstance(node, ast_.attr(kind)); }

  static CodePosition start_of(nb::handle node) {
    return {attribute_as<std::int64_t>(node, "lineno", "an integer"),
            attribute_as<std::int64_t>(node, "col_offset", "an integer")};
  }
  static CodePosition end_of(nb::handle node) {
    nb::object line = nb::getattr(node, "end_lineno", nb::none());
    nb::object column = nb::getattr(node, "end_col_offset", nb::none());
    // Without a full end position the start stands in, so every event still gets a place.
    if (line.is_none() || column.is_none()) return start_of(node);
    return {attribute_value<std::int64_t>(node, "end_lineno", line, "an integer"),
            attribute_value<std::int64_t>(node, "end_col_offset", column, "an integer")};
  }

  std::int64_t open_scope(NameScopeKind kind, std::int64_t parent) {
    // scopes and declared_ must grow together, since one index addresses both. Scopes are handed
    // around as indices because references into these vectors would not outlive the next push.
    table_.scopes.push_back(NameScope{kind, parent});
    declared_.emplace_back();
    return static_cast<std::int64_t>(table_.scopes.size()) - 1;
  }

  // The scope a binding of `name` made in `scope` lands in.
  std::int64_t binding_scope(const std::string& name, std::int64_t scope) const {
    // A name without a global or nonlocal declaration in this scope binds right here.
    auto found = declared_[static_cast<std::size_t>(scope)].find(name);
    if (found == declared_[static_cast<std::size_t>(scope)].end()) return scope;
    if (found->second == Declared::kGlobal) return 0;
    // Nonlocal climbs to the nearest enclosing function and passes over classes and
    // comprehensions. With module 0, function 1, class 2 and method 3, a nonlocal name in 3 skips
    // 2 and lands in 1.
    for (std::int64_t outer = table_.scopes[static_cast<std::size_t>(scope)].parent; outer > 0;
         outer = table_.scopes[static_cast<std::size_t>(outer)].parent) {
      if (table_.scopes[static_cast<std::size_t>(outer)].kind == NameScopeKind::kFunction) return outer;
    }
    return 0;
  }

  void bind(const std::string& name, CodePosition at, std::int64_t scope) {
    // A binding is stored under the scope it lands in, while a read keeps the scope it stands in.
    table_.bindings.push_back(NameEvent{name, at, binding_scope(name, scope)});
  }
  void read(const std::string& name, CodePosition at, std::int64_t scope) {
    table_.reads.push_back(NameEvent{name, at, scope});
  }

  // The nearest scope that is not a comprehension: where `:=` binds.
  std::int64_t named_scope(std::int64_t scope) const {
    // In [y := f(x) for x in xs] inside a function, x belongs to the comprehension but y to the
    // function; nested comprehensions are climbed one by one.
    while (scope > 0 && table_.scopes[static_cast<std::size_t>(scope)].kind == NameScopeKind::kComprehension) {
      scope = table_.scopes[static_cast<std::size_t>(scope)].parent;
    }
    return scope;
  }

  // store_at is the position from which names stored under these nodes count as bound; without it,
  // a stored name is bound at its own end.
  void visit_all(nb::handle nodes, std::int64_t scope, std::optional<CodePosition> store_at = std::nullopt) {
    if (nodes.is_none()) return;
    for (nb::handle node : nodes) {
      // Python's lists can hold None, as kw_defaults does for a keyword-only parameter without a
      // default.
      if (!node.is_none()) visit(node, scope, store_at);
    }
  }
  void visit_field(nb::handle node, const char* field, std::int64_t scope,
                   std::optional<CodePosition> store_at = std::nullopt) {
    nb::object value = nb::getattr(node, field, nb::none());
    if (value.is_none()) return;
    // The same field can be a list or a single node: body is a list in a def but one expression in
    // a lambda.
    if (PyList_Check(value.ptr())) {
      visit_all(value, scope, store_at);
    } else {
      visit(value, scope, store_at);
    }
  }
  void visit_children(nb::handle node, std::int64_t scope, std::optional<CodePosition> store_at) {
    // Handing store_at down gives both names of a target such as "a, b" the same binding position.
    for (nb::handle child : ast_.attr("iter_child_nodes")(node)) visit(child, scope, store_at);
  }

  void bind_arguments(nb::handle arguments, CodePosition at, std::int64_t scope) {
    // All parameters get the one position the caller passes, the start of the function, so they
    // come before any read in its body.
    for (const char* field : {"posonlyargs", "args", "kwonlyargs"}) {
      for (nb::handle arg : nb::getattr(arguments, field)) bind(text_of(arg.attr("arg")), at, scope);
    }
    for (const char* field : {"vararg", "kwarg"}) {
      nb::object arg = nb::getattr(arguments, field, nb::none());
      if (!arg.is_none()) bind(text_of(arg.attr("arg")), at, scope);
    }
  }
  void visit_defaults(nb::handle arguments, std::int64_t scope) {
    visit_field(arguments, "defaults", scope);
    visit_field(arguments, "kw_defaults", scope);
  }

  void visit_comprehension(nb::handle node, std::int64_t scope) {
    nb::object generators = node.attr("generators");
    // The first iterable is evaluated where the comprehension stands, the rest inside it.
    visit(generators[0].attr("iter"), scope, std::nullopt);
    const std::int64_t inner = open_scope(NameScopeKind::kComprehension, scope);
    // The element is written before its for clause but evaluated after it. In [y for y in ys] y is
    // read at column 1, so binding it at the comprehension's start, column 0, keeps it from
    // looking undefined.
    const CodePosition at = start_of(node);
    bool first = true;
    for (nb::handle generator : generators) {
      visit(generator.attr("target"), inner, at);
      if (!first) visit(generator.attr("iter"), inner, std::nullopt);
      visit_field(generator, "ifs", inner);
      first = false;
    }
    // List, set and generator forms have elt, dict forms have key and value; visit_field skips the
    // fields a node lacks.
    for (const char* field : {"elt", "key", "value"}) visit_field(node, field, inner);
  }

  void visit(nb::handle node, std::int64_t scope, std::optional<CodePosition> store_at) {
    // The branches handle nodes whose evaluation order or scope differs from a plain walk over the
    // children; any other node falls through to visit_children.
    if (is(node, "Name")) {
      const std::string name = text_of(node.attr("id"));
      nb::object context = node.attr("ctx");
      // A name in a del statement has neither context, so it is recorded as neither read nor
      // bound.
      if (nb::isinstance(context, ast_.attr("Load"))) {
        read(name, start_of(node), scope);
      } else if (nb::isinstance(context, ast_.attr("Store"))) {
        bind(name, store_at.value_or(end_of(node)), scope);
      }
      return;
    }
    if (is(node, "Assign")) {
      visit_field(node, "value", scope);
      // The targets bind where the statement ends: in "x = x + 1" x is read at column 4 and bound
      // at column 9, so the read is not covered by its own assignment.
      visit_field(node, "targets", scope, end_of(node));
      return;
    }
    if (is(node, "AugAssign")) {
      nb::object target = node.attr("target");
      visit_field(node, "value", scope);
      if (is(target, "Name")) {
        // The parser marks the target of "x += 1" as a store only, so its read is recorded by
        // hand.
        read(text_of(target.attr("id")), start_of(target), scope);
        bind(text_of(target.attr("id")), end_of(node), scope);
      } else {
        // In "a[i] += 1" the names a and i are loads, which the ordinary visit records as reads.
        visit(target, scope, end_of(node));
      }
      return;
    }
    if (is(node, "AnnAssign")) {
      // Annotations are not evaluated in functions, and only a value binds.
      if (nb::getattr(node, "value", nb::none()).is_none()) return;
      visit_field(node, "value", scope);
      visit_field(node, "target", scope, end_of(node));
      return;
    }
    if (is(node, "For") || is(node, "AsyncFor")) {
      nb::object iterable = node.attr("iter");
      visit(iterable, scope, std::nullopt);
      // Bound at the end of the iterable: after any read inside it, and before the body.
      visit_field(node, "target", scope, end_of(iterable));
      visit_field(node, "body", scope);
      visit_field(node, "orelse", scope);
      return;
    }
    if (is(node, "With") || is(node, "AsyncWith")) {
      // Items go one at a time, so in "with a() as f, g(f):" f is bound before the second item
      // reads it.
      for (nb::handle item : node.attr("items")) {
        nb::object context = item.attr("context_expr");
        visit(context, scope, std::nullopt);
        visit_field(item, "optional_vars", scope, end_of(context));
      }
      visit_field(node, "body", scope);
      return;
    }
    if (is(node, "NamedExpr")) {
      visit_field(node, "value", scope);
      // The value is visited first, and the name then goes past any comprehension to the scope
      // named_scope finds.
      bind(text_of(node.attr("target").attr("id")), end_of(node), named_scope(scope));
      return;
    }
    if (is(node, "Import") || is(node, "ImportFrom")) {
      for (nb::handle alias : node.attr("names")) {
        nb::object as_name = nb::getattr(alias, "asname", nb::none());
        std::string name = text_of(as_name.is_none() ? nb::getattr(alias, "name") : as_name);
        // "import a.b" binds a, while "import a.b as c" binds c.
        if (as_name.is_none()) name = name.substr(0, name.find('.'));
        bind(name, end_of(node), scope);
      }
      return;
    }
    if (is(node, "Global") || is(node, "Nonlocal")) {
      const Declared kind = is(node, "Global") ? Declared::kGlobal : Declared::kNonlocal;
      // The declaration affects bindings visited after it, which fits Python's rule that it must
      // come before the name's use in that scope.
      for (nb::handle name : node.attr("names")) declared_[static_cast<std::size_t>(scope)][text_of(name)] = kind;
      return;
    }
    if (is(node, "FunctionDef") || is(node, "AsyncFunctionDef") || is(node, "Lambda")) {
      const bool lambda = is(node, "Lambda");
      if (!lambda) visit_field(node, "decorator_list", scope);
      nb::object arguments = node.attr("args");
      // Defaults, like decorators, are evaluated where the function is defined, so they are
      // visited in the outer scope before the inner one opens.
      visit_defaults(arguments, scope);
      const std::int64_t inner = open_scope(NameScopeKind::kFunction, scope);
      bind_arguments(arguments, start_of(node), inner);
      visit_field(node, "body", inner);
      // The function's own name is bound in the outer scope at the end of the definition; a lambda
      // has no name to bind.
      if (!lambda) bind(text_of(node.attr("name")), end_of(node), scope);
      return;
    }
    if (is(node, "ClassDef")) {
      visit_field(node, "decorator_list", scope);
      visit_field(node, "bases", scope);
      visit_field(node, "keywords", scope);
      // Decorators, bases and keywords belong to the surrounding scope, so the class scope opens
      // only for the body.
      const std::int64_t inner = open_scope(NameScopeKind::kClass, scope);
      visit_field(node, "body", inner);
      bind(text_of(node.attr("name")), end_of(node), scope);
      return;
    }
    if (is(node, "ListComp") || is(node, "SetComp") || is(node, "GeneratorExp") || is(node, "DictComp")) {
      visit_comprehension(node, scope);
      return;
    }
    if (is(node, "ExceptHandler")) {
      visit_field(node, "type", scope);
      nb::object name = nb::getattr(node, "name", nb::none());
      // Bound at the start of the handler so that the name precedes every read in its body.
      if (!name.is_none()) bind(text_of(name), start_of(node), scope);
      visit_field(node, "body", scope);
      return;
    }
    if (is(node, "MatchAs") || is(node, "MatchStar") || is(node, "MatchMapping")) {
      visit_children(node, scope, store_at);
      nb::object name = nb::getattr(node, is(node, "MatchMapping") ? "rest" : "name", nb::none());
      // The name is None for the wildcard "_" and for a mapping pattern without "**rest", and then
      // nothing is bound.
      if (!name.is_none()) bind(text_of(name), start_of(node), scope);
      return;
    }
    if (is(node, "AnnAssign") || is(node, "arg") || is(node, "arguments")) return;
    visit_children(node, scope, store_at);
  }

  nb::module_ ast_;
  NameTable table_;
  // For each scope, by the same index as table_.scopes, the names its global and nonlocal
  // statements declare.
  std::vector<std::unordered_map<std::string, Declared>> declared_;
};

// The UTF-8 byte column of character column `column` on line `line` of `lines`.
std::int64_t byte_column(const std::vector<std::u32string_view>& lines, std::int64_t line, std::int64_t column) {
  // A line outside the text gives the column back unchanged, where char_column would throw.
  if (line < 1 || line > static_cast<std::int64_t>(lines.size())) return column;
  std::u32string_view text = lines[static_cast<std::size_t>(line - 1)];
  std::int64_t bytes = 0;
  // Stops at the end of the line, so a column past it yields the line's full byte length.
  for (std::size_t i = 0; i < text.size() && static_cast<std::int64_t>(i) < column; ++i) {
    const char32_t c = text[i];
    // Reverses char_column: in "é = x" column 4 covers 2 + 1 + 1 + 1 = 5 bytes.
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  }
  return bytes;
}

const std::set<std::string>& always_defined() {
  // Built on the first call and kept for the process, so names added to builtins later are not
  // seen.
  static const auto* names = [] {
    auto* out = new std::set<std::string>();
    nb::object builtins = cached_module("builtins").attr("__dict__");
    for (nb::handle name : builtins) out->insert(text_of(name));
    for (const char* name : {"__file__", "__name__", "__doc__", "__spec__", "__loader__", "__package__", "__builtins__",
                             "__annotations__", "__cached__", "__path__", "__class__",
                             // what a notebook's kernel gives every cell
                             "display", "get_ipython"}) {
      out->insert(name);
    }
    return out;
  }();
  return *names;
}

}  // namespace

std::vector<std::string> names_read_before_defined_in(nb::handle code, const CodeFixRegion& region) {
  // Code that does not parse raises Python's SyntaxError here, before any name is looked at.
  nb::object tree = cached_module("ast").attr("parse")(code);
  NameTable table = NameWalker().take(tree);
  // lines holds views into this string, so it must stay alive and unchanged until both columns are
  // converted.
  std::u32string text = ucs4_of(code);
  std::vector<std::u32string_view> lines = split_code_lines(text);
  // The table's positions are in bytes, so both limits of the region are converted before they are
  // compared with it.
  CodePosition from{region.start_line, byte_column(lines, region.start_line, region.start_column)};
  CodePosition to{region.end_line, byte_column(lines, region.end_line, region.end_column)};
  return names_read_before_defined(table, from, to, always_defined());
}

}  // namespace pellar::common::py
