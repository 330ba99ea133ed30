#include "common/py/code_utils.hpp"

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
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

std::int64_t required_int(nb::handle node, const char* field) {
  nb::object value = nb::getattr(node, field, nb::none());
  if (value.is_none()) throw common::InvalidArgument(std::string("the syntax node has no ") + field);
  return nb::cast<std::int64_t>(value);
}

/// The character column of a UTF-8 byte offset into line `line` of `lines`.
std::int64_t char_column(nb::handle lines, std::int64_t line, std::int64_t byte_offset) {
  if (line < 1 || line > static_cast<std::int64_t>(nb::len(lines))) {
    throw common::InvalidArgument("Line numbers out of bounds: " + std::to_string(line) + "-" + std::to_string(line));
  }
  std::string text = utf8_of(lines[static_cast<std::size_t>(line - 1)]);
  auto cut = static_cast<std::size_t>(
      std::max<std::int64_t>(0, std::min<std::int64_t>(byte_offset, static_cast<std::int64_t>(text.size()))));
  return static_cast<std::int64_t>(nb::len(str_from_utf8(std::string_view(text).substr(0, cut))));
}

}  // namespace

bool CodeFixRegion::operator==(const CodeFixRegion& other) const {
  return start_line == other.start_line && start_column == other.start_column && end_line == other.end_line &&
         end_column == other.end_column && code.equal(other.code);
}

nb::object CodeFixRegion::equals(nb::handle other) const {
  if (!nb::isinstance<CodeFixRegion>(other)) return nb::borrow(Py_NotImplemented);
  return nb::bool_(*this == nb::cast<const CodeFixRegion&>(other));
}

Py_hash_t CodeFixRegion::hash() const {
  return nb::hash(nb::make_tuple(start_line, start_column, end_line, end_column));
}

nb::str CodeFixRegion::repr() const {
  return nb::str("CodeFixRegion(code={!r}, start_line={}, start_column={}, end_line={}, end_column={})")
      .format(code, start_line, start_column, end_line, end_column);
}

CodeFixRegion code_fix_region_from_node(nb::handle node, nb::handle source, nb::handle start_line) {
  // Python's parser ends lines only at "\r\n", "\n" and "\r".
  std::u32string text = ucs4_of(source);
  nb::list parser_lines;
  for (auto piece : split_code_lines(text)) parser_lines.append(str_from_ucs4(piece));
  std::int64_t first = required_int(node, "lineno");
  std::int64_t last = required_int(node, "end_lineno");
  std::int64_t start_column = char_column(parser_lines, first, required_int(node, "col_offset"));
  std::int64_t end_column = char_column(parser_lines, last, required_int(node, "end_col_offset"));
  std::int64_t line = start_line.is_none() ? first : nb::cast<std::int64_t>(start_line);
  // The scanner's nodes regenerate their own text; a node of Python's ast module is unparsed.
  nb::str code(nb::hasattr(node, "as_string") ? node.attr("as_string")() : cached_module("ast").attr("unparse")(node));
  return CodeFixRegion(code, line, start_column, last, end_column);
}

nb::str apply_code_fix(nb::handle full_original_code, nb::handle code_fix, std::int64_t start_line,
                       std::int64_t start_column, std::int64_t end_line, std::int64_t end_column) {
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
    if (!nb::isinstance<CodeFixRegion>(region)) throw common::TypeMismatch("code fix regions must be CodeFixRegion");
    key_of_region[region] = key;
  }
  nb::set kept;
  for (auto [region, key] : key_of_region) kept.add(key);

  std::vector<KeyedFix> fixes;
  for (nb::handle key : code_fixes) {
    if (!sequence_contains(kept, key)) continue;
    const auto& region = nb::cast<const CodeFixRegion&>(code_fix_regions[key]);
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
  nb::object instance = reporter.attr("Reporter")(out, err);
  nb::object count = api.attr("check")(code_str, "<code string>", instance);
  return nb::make_tuple(count, err.attr("getvalue")(), out.attr("getvalue")());
}

}  // namespace pellar::common::py
