#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::common {

/// How a parameter binds its argument, in Python's terms (`inspect.Parameter.kind`).
enum class ParameterKind { kPositionalOnly, kPositionalOrKeyword, kVarPositional, kKeywordOnly, kVarKeyword };

/// Where a parameter's default value comes from: none, the function's recorded default
/// of a given index (an object, or a text written for the signature), or literal text.
struct ParameterDefault {
  enum class Source { kNone, kRecorded, kRecordedText, kLiteral };
  Source source = Source::kNone;
  std::size_t index = 0;
  std::string text;
};

/// One parameter as a Python signature line writes it.
struct ParameterText {
  std::string name;
  ParameterKind kind = ParameterKind::kPositionalOrKeyword;
  std::string annotation;  // empty when the parameter has none
  ParameterDefault default_value;
};

/// A Python `def` line taken apart: the parameters in order and the return annotation.
/// Defaults written as `\N` (or `\=N`) name the function's N-th recorded default.
struct SignatureText {
  std::string name;
  std::vector<ParameterText> parameters;
  std::string return_annotation;  // empty when the line has none
};

/// Reads `def name(params) -> ret`; lines before the last `def` (decorators) are skipped.
/// Returns nothing when the text is not a signature line.
std::optional<SignatureText> parse_signature_text(std::string_view text);

/// Whether two signatures take the same parameters (names, kinds and whether defaulted).
bool same_parameters(const SignatureText& a, const SignatureText& b);

}  // namespace pellar::common
