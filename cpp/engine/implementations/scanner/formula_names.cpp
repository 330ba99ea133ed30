/*
 * Cuts the formula at its first "~", scans each side for words and keeps those that equal a column
 * name. The scan knows no formula grammar: operators are stepped over, and a word that is no
 * column falls away in the comparison.
 */
#include "engine/implementations/scanner/formula_names.hpp"

#include <algorithm>
#include <cctype>

namespace pellar::engine::implementations::scanner {
namespace {

// The cast matters: isalpha on a negative char is undefined, and bytes of UTF-8 text can be
// negative.
bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool name_part(char c) { return name_start(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.'; }

/// The words of one side of a formula, in order: bare names, and the texts that `Q` quotes.
std::vector<std::string> words(std::string_view side) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < side.size()) {
    const char c = side[i];
    if (c == '"' || c == '\'') {
      // A quoted text: a name when `Q(` opens it, else a literal to pass over.
      const std::size_t end = side.find(c, i + 1);
      // An unclosed quote takes the rest of the side; i then lands past the end, which ends the
      // loop.
      const std::size_t stop = end == std::string_view::npos ? side.size() : end;
      std::size_t before = i;
      while (before > 0 && side[before - 1] == ' ') --before;
      // In `Q("a b")` the quote is at 2, so before is 2 and nothing precedes the Q. In `fooQ("a
      // b")` the character before Q is part of a name, so the text is passed over as a literal.
      if (before >= 2 && side[before - 1] == '(' && side[before - 2] == 'Q' &&
          (before == 2 || !name_part(side[before - 3]))) {
        found.emplace_back(side.substr(i + 1, stop - i - 1));
      }
      i = stop + 1;
    } else if (name_start(c)) {
      std::size_t end = i;
      while (end < side.size() && name_part(side[end])) ++end;
      std::size_t next = end;
      while (next < side.size() && side[next] == ' ') ++next;
      // A name that a bracket follows is a function's (`C(region)`, `np.log(income)`).
      if (next >= side.size() || side[next] != '(') found.emplace_back(side.substr(i, end - i));
      // Resumes right after the name, not after its bracket, so the arguments are scanned too:
      // `C(region)` drops `C` and still yields `region`.
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      while (i < side.size() && name_part(side[i])) ++i;
    } else {
      ++i;
    }
  }
  return found;
}

void keep_columns(const std::vector<std::string>& named, const std::vector<std::string>& columns,
                  const std::vector<std::string>& taken, std::vector<std::string>& out) {
  // Walking the names rather than the columns keeps the formula's order; a name repeated in the
  // formula is kept once.
  for (const std::string& name : named) {
    if (std::find(columns.begin(), columns.end(), name) == columns.end()) continue;
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    if (std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(name);
  }
}

}  // namespace

FormulaColumns formula_columns(std::string_view formula, const std::vector<std::string>& columns) {
  FormulaColumns result;
  const std::size_t tilde = formula.find('~');
  const std::string_view left = tilde == std::string_view::npos ? std::string_view() : formula.substr(0, tilde);
  const std::string_view right = tilde == std::string_view::npos ? formula : formula.substr(tilde + 1);
  // The labels must be filled first, since the right side is checked against them.
  keep_columns(words(left), columns, {}, result.labels);
  keep_columns(words(right), columns, result.labels, result.features);
  return result;
}

}  // namespace pellar::engine::implementations::scanner
