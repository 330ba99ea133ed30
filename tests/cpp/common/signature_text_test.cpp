#include "common/signature_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellar::common {
namespace {

using Kind = ParameterKind;
using Source = ParameterDefault::Source;

struct Expected {
  const char* name;
  Kind kind;
  const char* annotation;
  Source source;
  std::size_t index;
};

struct Case {
  const char* text;
  std::vector<Expected> parameters;
  const char* return_annotation;
};

TEST(SignatureText, ReadsParametersKindsDefaultsAndAnnotations) {
  const Case cases[] = {
      {"def f() -> None", {}, "None"},
      {"def open(name: str, create: bool = \\0) -> pkg.Project",
       {{"name", Kind::kPositionalOrKeyword, "str", Source::kNone, 0},
        {"create", Kind::kPositionalOrKeyword, "bool", Source::kRecorded, 0}},
       "pkg.Project"},
      {"def scan(self, threshold: float | None = \\0, *, seed: int = \\=1) -> list[tuple[int, str]]",
       {{"self", Kind::kPositionalOrKeyword, "", Source::kNone, 0},
        {"threshold", Kind::kPositionalOrKeyword, "float | None", Source::kRecorded, 0},
        {"seed", Kind::kKeywordOnly, "int", Source::kRecordedText, 1}},
       "list[tuple[int, str]]"},
      {"def g(arg0: int, arg1: dict[str, int], /) -> int",
       {{"arg0", Kind::kPositionalOnly, "int", Source::kNone, 0},
        {"arg1", Kind::kPositionalOnly, "dict[str, int]", Source::kNone, 0}},
       "int"},
      {"def h(*args, key: str, **kwargs)",
       {{"args", Kind::kVarPositional, "", Source::kNone, 0},
        {"key", Kind::kKeywordOnly, "str", Source::kNone, 0},
        {"kwargs", Kind::kVarKeyword, "", Source::kNone, 0}},
       ""},
      {"@staticmethod\ndef make(mapping: dict[str, int] = {'a=1': 2}, text: str = 'a, b') -> object:",
       {{"mapping", Kind::kPositionalOrKeyword, "dict[str, int]", Source::kLiteral, 0},
        {"text", Kind::kPositionalOrKeyword, "str", Source::kLiteral, 0}},
       "object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_signature_text(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->return_annotation, c.return_annotation);
    ASSERT_EQ(parsed->parameters.size(), c.parameters.size());
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
      const auto& got = parsed->parameters[i];
      const auto& want = c.parameters[i];
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.annotation, want.annotation);
      EXPECT_EQ(got.default_value.source, want.source);
      if (want.source == Source::kRecorded || want.source == Source::kRecordedText) {
        EXPECT_EQ(got.default_value.index, want.index);
      }
    }
  }
}

TEST(SignatureText, KeepsLiteralDefaultsAsWritten) {
  const auto parsed = parse_signature_text("def f(text: str = 'a, b', n: int = -3)");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->parameters.size(), 2U);
  EXPECT_EQ(parsed->parameters[0].default_value.text, "'a, b'");
  EXPECT_EQ(parsed->parameters[1].default_value.text, "-3");
}

TEST(SignatureText, RefusesTextThatIsNotASignature) {
  for (const char* text : {"", "open(name)", "def (x)", "def f(x", "def f(1x)", "def f(x) junk"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_signature_text(text).has_value());
  }
}

TEST(SignatureText, ComparesParametersNotAnnotations) {
  const auto a = parse_signature_text("def f(self, x: int, y: str = \\0)");
  const auto b = parse_signature_text("def f(self, x: float, y: bytes = \\0)");
  const auto c = parse_signature_text("def f(self, x: int)");
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(same_parameters(*a, *b));
  EXPECT_FALSE(same_parameters(*a, *c));
}

}  // namespace
}  // namespace pellar::common
