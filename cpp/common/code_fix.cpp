/*
 * Replaces regions of source text with fixes, and answers two questions about parsed code: which
 * names a range reads before they are bound, and how far a run of statements keeps changing one
 * dataset. All public splicing functions go through one routine that rebuilds the text from its
 * split lines and reports where the following text landed. The multi-fix function sorts and checks
 * its regions first, then carries the line and column shifts from one splice to the next. The name
 * lookup walks from a read's scope outward through parent links.
 */
#include "common/code_fix.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "common/errors.hpp"

namespace pellar::common {
namespace {

// A negative column counts as 0. A column at or past the line's length, which includes its line
// end, gives the whole line as head and nothing as tail. For "ab\n", column 2 gives "ab" and "\n".
std::u32string_view cut(std::u32string_view line, std::int64_t column, bool head) {
  auto at = static_cast<std::size_t>(std::max<std::int64_t>(column, 0));
  if (at >= line.size()) return head ? line : std::u32string_view();
  return head ? line.substr(0, at) : line.substr(at);
}

// Empty text counts as blank, so a region starting at column 0 is treated as indented by nothing.
bool is_blank(std::u32string_view text) {
  for (char32_t c : text) {
    bool space = c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' ||
                 (c >= 0x1C && c <= 0x1F) || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
                 c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    if (!space) return false;
  }
  return true;
}

std::string bounds_message(std::int64_t start, std::int64_t end) {
  return "Line numbers out of bounds: " + std::to_string(start) + "-" + std::to_string(end);
}

enum class PrefixRule { kEveryLine, kIndentation };

struct Splice {
  std::u32string text;
  std::int64_t produced_lines;  // lines that replace the region's lines
  std::int64_t suffix_column;   // where the text after the region now starts on its line
  std::int64_t fix_lines = 0;   // lines of the replacement before the text after the region
};

// Replaces one region and measures the result. Replacing columns 2 to 3 of the line "  b\n" by
// "x\ny" under kIndentation gives "  x\n  y\n": the suffix "\n" starts at column 3, and both
// fix_lines and produced_lines are 2.
Splice splice(std::u32string_view text, std::u32string_view fix, std::int64_t start_line, std::int64_t start_column,
              std::int64_t end_line, std::int64_t end_column, PrefixRule rule) {
  auto lines = split_code_lines(text);
  auto count = static_cast<std::int64_t>(lines.size());
  // Checked before the lines are indexed below. Empty text has no lines, so every region in it is
  // rejected.
  if (start_line < 1 || start_line > count || end_line < 1 || end_line > count) {
    throw common::InvalidArgument(bounds_message(start_line, end_line));
  }
  if (end_line < start_line) {
    throw common::InvalidArgument("Region ends before it starts: lines " + std::to_string(start_line) + "-" +
                                  std::to_string(end_line));
  }
  std::u32string_view prefix = cut(lines[static_cast<std::size_t>(start_line - 1)], start_column, true);
  std::u32string_view suffix = cut(lines[static_cast<std::size_t>(end_line - 1)], end_column, false);
  auto new_lines = split_code_lines(fix);
  // An empty fix splits into no lines; one empty line keeps the loop below running once, so the
  // text before the region survives a deletion.
  if (new_lines.empty()) new_lines.emplace_back();
  bool every_line = rule == PrefixRule::kEveryLine || (is_blank(prefix) && new_lines.size() > 1);

  std::u32string replacement;
  for (std::size_t i = 0; i < new_lines.size(); ++i) {
    if (i == 0 || every_line) replacement.append(prefix);
    replacement.append(new_lines[i]);
  }
  // The text after the region joins the last replacement line, or starts a line of its
  // own when the fix ends with a line end.
  std::int64_t suffix_column = 0;
  if (!replacement.empty() && replacement.back() != U'\n' && replacement.back() != U'\r') {
    suffix_column = static_cast<std::int64_t>(split_code_lines(replacement).back().size());
  }
  // Counted before the suffix is appended, because the suffix may add a line of its own: a fix
  // "x\n" at column 0 followed by the suffix "\n" has one fix line but two produced lines.
  const auto fix_lines = static_cast<std::int64_t>(split_code_lines(replacement).size());
  replacement.append(suffix);

  Splice result;
  for (std::int64_t i = 0; i < start_line - 1; ++i) result.text.append(lines[static_cast<std::size_t>(i)]);
  result.text.append(replacement);
  for (std::int64_t i = end_line; i < count; ++i) result.text.append(lines[static_cast<std::size_t>(i)]);
  result.produced_lines = std::max<std::int64_t>(1, static_cast<std::int64_t>(split_code_lines(replacement).size()));
  result.suffix_column = suffix_column;
  result.fix_lines = fix_lines;
  return result;
}

}  // namespace

SplicedFix splice_one_fix(std::u32string_view text, std::u32string_view fix, const FixCoordinates& region) {
  Splice done = splice(text, fix, region.start_line, region.start_column, region.end_line, region.end_column,
                       PrefixRule::kIndentation);
  SplicedFix out;
  out.text = std::move(done.text);
  out.region.start_line = region.start_line;
  out.region.start_column = region.start_column;
  // Column 0 with at least one fix line means the replacement closed its last line. A fix "x\ny\n"
  // at 5:0 therefore ends at 7:0, while "x\ny" ends at 6:1.
  if (done.suffix_column == 0 && done.fix_lines > 0) {
    // The fix ends with a line end: the text after it starts the next line.
    out.region.end_line = region.start_line + done.fix_lines;
    out.region.end_column = 0;
  } else {
    // An empty fix at column 0 has no fix lines; the floor of 1 keeps the end on the start line
    // instead of the line above.
    out.region.end_line = region.start_line + std::max<std::int64_t>(done.fix_lines, 1) - 1;
    out.region.end_column = done.suffix_column;
  }
  return out;
}

// The views point into `text`, which must outlive them, and joined in order they give it back.
// "\r\n" is tested first so that it ends one line, not two. A final line end adds no empty line
// after it, and empty text yields no lines.
std::vector<std::u32string_view> split_code_lines(std::u32string_view text) {
  std::vector<std::u32string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = text[i];
    if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') {
      i += 2;
    } else if (c == U'\n' || c == U'\r') {
      ++i;
    } else {
      ++i;
      continue;
    }
    lines.push_back(text.substr(start, i - start));
    start = i;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Repeats even text that is not blank: with "x = " before the region, the fix "1\n2" becomes "x =
// 1\nx = 2".
std::u32string apply_code_fix(std::u32string_view text, std::u32string_view fix, const FixCoordinates& region) {
  return splice(text, fix, region.start_line, region.start_column, region.end_line, region.end_column,
                PrefixRule::kEveryLine)
      .text;
}

std::u32string apply_multiline_code_fix(std::u32string_view text, std::vector<KeyedFix> fixes) {
  auto order = [](const FixCoordinates& r) {
    return std::make_tuple(r.start_line, r.start_column, r.end_line, r.end_column);
  };
  std::stable_sort(fixes.begin(), fixes.end(),
                   [&](const KeyedFix& a, const KeyedFix& b) { return order(a.region) < order(b.region); });
  // Checks the regions against each other before any splice. Comparing neighbours is enough, since
  // the list is sorted by start and no region ends before it starts.
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    const FixCoordinates& r = fixes[i].region;
    if (std::make_pair(r.end_line, r.end_column) < std::make_pair(r.start_line, r.start_column)) {
      throw common::InvalidArgument("Region ends before it starts: " + std::to_string(r.start_line) + ":" +
                                    std::to_string(r.start_column) + "-" + std::to_string(r.end_line) + ":" +
                                    std::to_string(r.end_column));
    }
    if (i == 0) continue;
    const FixCoordinates& p = fixes[i - 1].region;
    bool same = order(p) == order(r);
    // Regions may touch: one ending at 3:5 and another starting there both pass. Two identical
    // empty regions do not overlap by position, so `same` is what rejects them.
    if (same || std::make_pair(r.start_line, r.start_column) < std::make_pair(p.end_line, p.end_column)) {
      throw common::InvalidArgument(
          "Code fix regions overlap: " + std::to_string(p.start_line) + ":" + std::to_string(p.start_column) + "-" +
          std::to_string(p.end_line) + ":" + std::to_string(p.end_column) + " and " + std::to_string(r.start_line) +
          ":" + std::to_string(r.start_column) + "-" + std::to_string(r.end_line) + ":" + std::to_string(r.end_column));
    }
  }

  std::u32string current(text);
  std::int64_t offset = 0;
  // Where the text after the previous region started (original line and column) and
  // where it starts now (column on its line).
  std::int64_t previous_end_line = -1;
  std::int64_t previous_end_column = 0;
  std::int64_t previous_suffix_column = 0;
  for (const KeyedFix& item : fixes) {
    const FixCoordinates& r = item.region;
    std::int64_t start_column = r.start_column;
    std::int64_t end_column = r.end_column;
    if (r.start_line == previous_end_line) {
      // Keeps the distance from the previous region's end. If columns 4 to 7 became "value", the
      // text after them now starts at column 9, and a region from original column 10 starts at 9 +
      // (10 - 7) = 12.
      start_column = previous_suffix_column + (r.start_column - previous_end_column);
      // An end on a later line keeps its column, as earlier splices have not altered that line.
      if (r.end_line == previous_end_line) end_column = previous_suffix_column + (r.end_column - previous_end_column);
    }
    std::int64_t start_line = r.start_line + offset;
    std::int64_t end_line = r.end_line + offset;
    Splice done = splice(current, item.fix, start_line, start_column, end_line, end_column, PrefixRule::kIndentation);
    current = std::move(done.text);
    offset += done.produced_lines - (end_line - start_line + 1);
    previous_end_line = r.end_line;
    previous_end_column = r.end_column;
    previous_suffix_column = done.suffix_column;
  }
  return current;
}

namespace {

// The bindings of `name` (or a star import) in `scope`: whether any exists, and whether one
// holds at `at` (or anywhere, when `anywhere`).
struct Found {
  bool bound = false;
  bool holds = false;
};

Found bound_in(const NameTable& table, const std::string& name, std::int64_t scope, CodePosition at, bool anywhere) {
  Found found;
  for (const NameEvent& binding : table.bindings) {
    if (binding.scope != scope) continue;
    const bool star = binding.name == "*";
    if (binding.name != name && !star) continue;
    const bool holds = anywhere || binding.at <= at;
    if (star) {
      // A star import that does not hold yet is not recorded as a binding, so it cannot make the
      // name local and stop the outward search.
      if (holds) found.holds = found.bound = true;
      continue;
    }
    found.bound = true;
    found.holds = found.holds || holds;
  }
  return found;
}

bool defined_at(const NameTable& table, const NameEvent& read) {
  const auto scope_count = static_cast<std::int64_t>(table.scopes.size());
  std::int64_t scope = read.scope;
  bool later = false;  // a function boundary lies between the read and `scope`
  bool own = true;
  while (scope >= 0 && scope < scope_count) {
    const NameScope& here = table.scopes[static_cast<std::size_t>(scope)];
    // A class body is seen only by reads of its own statements.
    if (own || here.kind != NameScopeKind::kClass) {
      Found found = bound_in(table, read.name, scope, read.at, later);
      if (found.holds) return true;
      // The name belongs to this scope but is not bound yet, so an outer binding of the same name
      // must not count.
      if (found.bound && here.kind != NameScopeKind::kClass) return false;
    }
    // Set only after this scope was searched, so a function's own bindings are still compared by
    // position while those of outer scopes count wherever they stand. Comprehensions do not set
    // it.
    if (here.kind == NameScopeKind::kFunction) later = true;
    own = false;
    scope = here.parent;
  }
  return false;
}

}  // namespace

// The result follows the order of `table.reads`, so those must be in source order for the names to
// come out as first read.
std::vector<std::string> names_read_before_defined(const NameTable& table, CodePosition from, CodePosition to,
                                                   const std::set<std::string>& always_defined) {
  std::vector<std::string> missing;
  for (const NameEvent& read : table.reads) {
    if (read.at < from || !(read.at < to)) continue;
    if (always_defined.count(read.name) != 0) continue;
    if (std::find(missing.begin(), missing.end(), read.name) != missing.end()) continue;
    if (!defined_at(table, read)) missing.push_back(read.name);
  }
  return missing;
}

std::size_t in_place_stretch(const std::vector<StatementTouch>& following, const std::set<std::string>& names) {
  auto any_of_names = [&](const std::vector<std::string>& touched) {
    return std::any_of(touched.begin(), touched.end(), [&](const std::string& name) { return names.count(name) != 0; });
  };
  std::size_t count = 0;
  // The statements since the last change of the dataset that touch none of its names: they
  // belong to the stretch once a change reads what each of them makes.
  std::vector<const StatementTouch*> making;
  for (std::size_t i = 0; i < following.size(); ++i) {
    const StatementTouch& touch = following[i];
    // The neutral flag counts only when no name is recorded as rebound or changed. The count stays
    // put here, so trailing neutral statements are left out unless a later change takes them in.
    if (touch.neutral && touch.rebound.empty() && touch.changed_in_place.empty()) continue;
    // all_of is true for an empty list, hence the separate test that something was changed.
    const bool changes_dataset = !touch.changed_in_place.empty() &&
                                 std::all_of(touch.changed_in_place.begin(), touch.changed_in_place.end(),
                                             [&](const std::string& name) { return names.count(name) != 0; }) &&
                                 !any_of_names(touch.rebound);
    if (changes_dataset) {
      auto reads = [&](const std::string& name) {
        return std::find(touch.read.begin(), touch.read.end(), name) != touch.read.end();
      };
      for (const StatementTouch* made : making) {
        // Each pending statement must make a name this change reads directly. With `a = 1`, `b =
        // a`, `frame["x"] = b`, the change does not read `a`, so the count from before these
        // statements is returned.
        if (std::none_of(made->rebound.begin(), made->rebound.end(), reads) &&
            std::none_of(made->changed_in_place.begin(), made->changed_in_place.end(), reads)) {
          return count;
        }
      }
      making.clear();
      // Takes in everything up to this change: for `answers = []`, a filling loop and
      // `frame["answer"] = answers`, the count goes from 0 to 3.
      count = i + 1;
      continue;
    }
    const bool elsewhere =
        !any_of_names(touch.rebound) && !any_of_names(touch.changed_in_place) &&
        std::find(touch.changed_in_place.begin(), touch.changed_in_place.end(), "*") == touch.changed_in_place.end();
    // A "*" among the changed names ends the stretch too, as does a statement that is not neutral
    // yet records no rebound or changed name.
    if (!elsewhere || (touch.rebound.empty() && touch.changed_in_place.empty())) break;
    making.push_back(&touch);
  }
  return count;
}

}  // namespace pellar::common
