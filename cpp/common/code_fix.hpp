#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::common {

// Splicing code fixes into source text. Texts are sequences of code points; a line ends
// after "\r\n", "\n" or "\r" only (the line ends of Python's parser, so line numbers of
// syntax nodes name the same lines) and keeps its end. Lines count from 1, columns count
// code points from 0.

struct FixCoordinates {
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t end_line = 0;
  std::int64_t end_column = 0;
};

struct KeyedFix {
  std::u32string fix;
  FixCoordinates region;
};

/// The lines of `text`, each with its line end.
std::vector<std::u32string_view> split_code_lines(std::u32string_view text);

/// `text` with the region replaced by `fix`; the text before the start column goes before
/// every line of the fix, the text after the end column after its last line. An empty fix
/// removes the region. A line outside the text raises `InvalidArgument`
/// ("Line numbers out of bounds: a-b").
std::u32string apply_code_fix(std::u32string_view text, std::u32string_view fix, const FixCoordinates& region);

struct SplicedFix {
  std::u32string text;
  FixCoordinates region;  // where the fix stands in `text`, its end just past it
};

/// `text` with one fix applied by the rule of `apply_multiline_code_fix`, and where the fix
/// now stands. Raises as that function does.
SplicedFix splice_one_fix(std::u32string_view text, std::u32string_view fix, const FixCoordinates& region);

/// Every fix applied to its region, from the top of the text down (stable for equal
/// regions). Indentation (blank text before the start column) goes before every line of a
/// multi-line fix, other text before its first line only. Later regions move by the lines
/// each splice actually added, and a region that starts on the line where an earlier one
/// ended moves by the columns that splice added. Overlapping regions, regions whose end
/// comes before their start and lines outside the text raise `InvalidArgument`; nothing
/// is applied then.
std::u32string apply_multiline_code_fix(std::u32string_view text, std::vector<KeyedFix> fixes);

// Names a fixed region reads before anything defines them. A parsed text is described by
// its scopes and by where each name is bound and read; positions are (line, column) of one
// consistent unit, a binding's position being the point from which it holds (after the
// value of an assignment, at the start of a function body for its parameters).

struct CodePosition {
  std::int64_t line = 0;
  std::int64_t column = 0;
  friend auto operator<=>(const CodePosition&, const CodePosition&) = default;
};

enum class NameScopeKind { kModule, kFunction, kClass, kComprehension };

struct NameScope {
  NameScopeKind kind = NameScopeKind::kModule;
  std::int64_t parent = -1;  // -1 for the module
};

struct NameEvent {
  std::string name;  // "*" for a star import, which may define any name
  CodePosition at;
  std::int64_t scope = 0;
};

struct NameTable {
  std::vector<NameScope> scopes;  // scope 0 is the module
  std::vector<NameEvent> bindings;
  std::vector<NameEvent> reads;
};

/// The names read in [from, to) that nothing defines at that point, once each, in the order
/// first read. A read is defined by a binding of its own scope before it; a scope that binds
/// the name only later leaves it undefined (a function's local, the module), except a class
/// body, which then reads on outward. Outer scopes are searched as Python resolves names,
/// past class bodies; once a function boundary lies between, an outer binding anywhere counts
/// (the function runs later), else it must come before the read. `always_defined` (builtins,
/// module attributes) and a star import in reach define every name.
std::vector<std::string> names_read_before_defined(const NameTable& table, CodePosition from, CodePosition to,
                                                   const std::set<std::string>& always_defined);

// What a statement does to names: the names it rebinds, and the names whose value it changes
// in place (`frame["a"] = ...`, `frame.loc[m, "a"] = ...`, `del frame["a"]`,
// `frame.fillna(0, inplace=True)`, `answers.append(...)`), each by the name at the root of its
// target, and the names it reads. A loop or another compound statement does what the
// statements of its blocks do.
struct StatementTouch {
  std::vector<std::string> rebound;
  std::vector<std::string> changed_in_place;
  bool neutral = false;  // binds and changes nothing (`print(frame.shape)`, `pass`)
  std::vector<std::string> read = {};
};

/// How many of the statements that follow a dataset's statement (in its block, in order)
/// belong to its stretch: up to the last one that changes that dataset in place (only
/// `names`, rebinding none of them), over neutral statements between and over the statements
/// that make what that change reads (`answers = []` and the loop that fills `answers` before
/// `frame["answer"] = answers`: each binds or changes a name the change reads, and none of
/// `names`); any other statement ends the stretch.
std::size_t in_place_stretch(const std::vector<StatementTouch>& following, const std::set<std::string>& names);

}  // namespace pellar::common
