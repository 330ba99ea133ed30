#include "common/secret_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace pellar::common {
namespace {

TEST(SecretText, EveryWrittenFormOfTheSecretIsRedacted) {
  const std::string key = "sk-a\"b\\c/d+e&f=g<h> 0123";
  const std::string cases[] = {
      key,
      R"(sk-a\"b\\c/d+e&f=g<h> 0123)",                              // JSON
      R"(sk-a\"b\\c\/d+e&f=g<h> 0123)",                             // JSON, solidus escaped
      R"(sk-a\u0022b\u005cc\u002Fd+e\u0026f=g\u003ch\u003e 0123)",  // JSON, \u escapes
      "sk-a%22b%5Cc%2Fd%2Be%26f%3Dg%3Ch%3E%200123",                 // every reserved byte encoded
      "sk-a%22b%5cc%2fd%2be%26f%3dg%3ch%3e%200123",                 // lower-case digits
      "sk-a%22b%5Cc/d%2Be%26f%3Dg%3Ch%3E%200123",                   // the solidus left as it is
      "sk-a%22b%5Cc%2Fd%2Be%26f%3Dg%3Ch%3E+0123",                   // a space as '+'
      "sk-a\"b%5Cc/d+e&f=g<h>%200123",                              // only some bytes encoded
      "%73%6B-a\"b\\c/d+e&f=g<h> 0123",                             // unreserved bytes encoded too
      "sk-a&quot;b\\c/d+e&amp;f=g&lt;h&#62; 0123",                  // HTML character references
      "sk-a&#x22;b\\c/d+e&#38;f=g<h> 0123",                         // numbered ones
      R"(sk-a\\\"b\\\\c/d+e&f=g<h> 0123)",                          // a JSON text inside another
  };
  for (const std::string& form : cases) {
    EXPECT_EQ(scrub_secret("x " + form + " y", key), "x [redacted] y") << form;
  }
  EXPECT_EQ(scrub_secret(key + key, key), "[redacted][redacted]");
}

TEST(SecretText, OtherTextAndShortSecretsAreLeftAlone) {
  const std::string key = "sk-0123456789";
  const std::string kept[] = {"sk-012345678", "sk-0123456788", "sk-%3012345678", "sk 0123456789", "%"};
  for (const std::string& text : kept) EXPECT_EQ(scrub_secret(text, key), text);
  EXPECT_EQ(scrub_secret("x abc y", "abc"), "x abc y");
  // Beyond ASCII, as it is and as a JSON text escapes it.
  EXPECT_EQ(scrub_secret("a \xc3\xa9-key \\u00e9-key b", "\xc3\xa9-key"), "a [redacted] [redacted] b");
}

}  // namespace
}  // namespace pellar::common
