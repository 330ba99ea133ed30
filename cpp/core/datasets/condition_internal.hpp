#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/datasets/condition.hpp"

namespace pellar::core::datasets::internal {

// The tokens of the condition language, shared by the parser (condition.cpp) and the
// tokenizer (condition_tokenizer.cpp).

enum class TokenKind {
  kName,
  kText,
  kNumber,
  kIdentifier,
  kOperator,
  kAnd,
  kOr,
  kNot,
  kOpen,
  kClose,
  kMinus,
  kPlus,
  kListOpen,
  kListClose,
  kComma,
  kEnd
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  std::string text;  // name, text, identifier
  CompareOp op = CompareOp::kEq;
  Literal number;
  std::size_t position = 0;
};

/// Throws InvalidArgument with the condition's text and the reason.
[[noreturn]] void refuse(std::string_view text, const std::string& reason);

/// The tokens of `text`, ending with a kEnd token.
std::vector<Token> tokenize(std::string_view text);

}  // namespace pellar::core::datasets::internal
