#include "core/datasets/table_conditions.hpp"

#include <string_view>

namespace pellar::core::datasets {
namespace {

bool ordering(CompareOp op) { return op != CompareOp::kEq && op != CompareOp::kNe; }

// A value never equals a value of the other kind (a text and a number): "==" holds on no
// row, "!=" on every row that holds a value.
Mask unequal_everywhere(const TableColumn& column, CompareOp op) {
  Mask mask(static_cast<std::size_t>(column.rows()), op == CompareOp::kNe ? 1 : 0);
  unknown_where_missing(column, mask);
  return mask;
}

bool text_holds(std::string_view value, CompareOp op, std::string_view literal) {
  const int order = value.compare(literal);
  switch (op) {
    case CompareOp::kEq:
      return order == 0;
    case CompareOp::kNe:
      return order != 0;
    case CompareOp::kLt:
      return order < 0;
    case CompareOp::kLe:
      return order <= 0;
    case CompareOp::kGt:
      return order > 0;
    case CompareOp::kGe:
      return order >= 0;
  }
  return false;
}

// Whether the dictionary entry `code` of a column stands for missing values.
bool missing_entry(const TableColumn& column, std::size_t code) {
  const std::vector<std::uint8_t>& flags = column.missing_entries();
  return code < flags.size() && flags[code] != 0;
}

// A column of plain texts against a text: one answer per dictionary entry, then one look-up
// per row. A missing value leaves the comparison unknown.
Mask texts_with_literal(const TableColumn& column, CompareOp op, std::string_view literal) {
  const std::vector<std::string>& dictionary = column.dictionary();
  std::vector<std::uint8_t> answers(dictionary.size());
  for (std::size_t code = 0; code < dictionary.size(); ++code) {
    answers[code] = missing_entry(column, code) ? kUnknownEntry : text_holds(dictionary[code], op, literal);
  }
  Mask mask(static_cast<std::size_t>(column.rows()));
  mask_from_codes(column, answers, kUnknownEntry, mask);
  return mask;
}

// `column in [values]` over a column of plain texts: a text is one of the listed texts
// (a number never equals a text; whether a missing value is one of them is unknown).
Mask texts_in(const TableColumn& column, std::span<const Literal> values) {
  const std::vector<std::string>& dictionary = column.dictionary();
  std::vector<std::uint8_t> answers(dictionary.size(), 0);
  for (std::size_t code = 0; code < dictionary.size(); ++code) {
    if (missing_entry(column, code)) {
      answers[code] = kUnknownEntry;
      continue;
    }
    for (const Literal& literal : values) {
      if (literal.kind == Literal::Kind::kText && literal.text == dictionary[code]) {
        answers[code] = 1;
        break;
      }
    }
  }
  Mask mask(static_cast<std::size_t>(column.rows()));
  mask_from_codes(column, answers, kUnknownEntry, mask);
  return mask;
}

bool plain_texts(const TableColumn& column) {
  return column.type() == ColumnType::kCategorical && column.plain_texts();
}

}  // namespace

std::optional<Mask> compare_table_columns(const ConditionNode& node, const TableColumn& left,
                                          const TableColumn* right) {
  const std::int64_t rows = left.rows();
  if (node.kind == ConditionNode::Kind::kIn) {
    if (is_numeric(left)) {
      // A missing value's membership is unknown; so is a listed NaN's, which equals nothing.
      Mask mask(static_cast<std::size_t>(rows), 0);
      Mask one(static_cast<std::size_t>(rows));
      for (const Literal& literal : node.values) {
        if (!literal.is_numeric()) continue;
        compare_with_literal(left, CompareOp::kEq, literal, one);
        or_into(mask, one);
      }
      unknown_where_missing(left, mask);
      return mask;
    }
    if (plain_texts(left)) return texts_in(left, node.values);
    return std::nullopt;
  }
  if (node.kind != ConditionNode::Kind::kCompare) return std::nullopt;
  if (right != nullptr) {
    if (!is_numeric(left) || !is_numeric(*right) || right->rows() != rows) return std::nullopt;
    Mask mask(static_cast<std::size_t>(rows));
    compare_columns(left, *right, node.op, mask);
    return mask;
  }
  const Literal& literal = node.right.literal;
  if (is_numeric(left)) {
    if (literal.is_numeric()) {
      Mask mask(static_cast<std::size_t>(rows));
      compare_with_literal(left, node.op, literal, mask);
      return mask;
    }
    if (ordering(node.op)) return std::nullopt;  // refused by the frame library
    return unequal_everywhere(left, node.op);
  }
  if (plain_texts(left)) {
    if (literal.kind == Literal::Kind::kText) return texts_with_literal(left, node.op, literal.text);
    if (ordering(node.op)) return std::nullopt;  // Python refuses to order a text and a number
    return unequal_everywhere(left, node.op);
  }
  return std::nullopt;
}

std::optional<Mask> combine_condition(const ConditionTree& tree, std::int64_t rows, const LeafMask& leaf) {
  std::function<std::optional<Mask>(int)> evaluate = [&](int index) -> std::optional<Mask> {
    const ConditionNode& node = tree.nodes[static_cast<std::size_t>(index)];
    switch (node.kind) {
      case ConditionNode::Kind::kCompare:
      case ConditionNode::Kind::kIn:
        return leaf(node);
      case ConditionNode::Kind::kTrue:
        return Mask(static_cast<std::size_t>(rows), 1);
      case ConditionNode::Kind::kNot: {
        std::optional<Mask> mask = evaluate(node.children.front());
        if (mask) negate(*mask);
        return mask;
      }
      case ConditionNode::Kind::kAnd:
      case ConditionNode::Kind::kOr: {
        std::optional<Mask> mask = evaluate(node.children.front());
        for (std::size_t i = 1; mask && i < node.children.size(); ++i) {
          const std::optional<Mask> other = evaluate(node.children[i]);
          if (!other) return std::nullopt;
          if (node.kind == ConditionNode::Kind::kAnd) {
            and_into(*mask, *other);
          } else {
            or_into(*mask, *other);
          }
        }
        return mask;
      }
    }
    return std::nullopt;
  };
  std::optional<Mask> mask = evaluate(tree.root);
  if (mask) settle_unknown(*mask);
  return mask;
}

Mask take_mask(std::span<const std::uint8_t> mask, std::span<const std::int64_t> rows) {
  Mask out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = mask[static_cast<std::size_t>(rows[i])];
  return out;
}

}  // namespace pellar::core::datasets
