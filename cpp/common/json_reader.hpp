#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pellar::common {

// A JSON document read into a flat list of parts in document order, with the grammar and
// the error messages of Python's `json` module at its defaults: the NaN, Infinity and
// -Infinity literals are accepted, lone surrogate escapes are kept (as their three-byte
// forms), and the first fault found is reported with the module's message and the byte
// where it was found. Whoever builds values from the parts (Python objects, plain values)
// does so in one walk: a container's part gives the number of its members.

enum class JsonPart : std::uint8_t {
  null,
  true_value,
  false_value,
  integer,  // text: the digits as written, with any sign
  real,     // text: the number as written
  nan,
  infinity,
  negative_infinity,
  string,  // text: the decoded UTF-8 (surrogates as three-byte forms)
  object,  // count: members; followed by key, value pairs (each key a string part)
  array,   // count: items; followed by the items
};

struct JsonToken {
  JsonPart part = JsonPart::null;
  std::size_t count = 0;   // members or items of a container
  std::size_t offset = 0;  // of the text in `JsonDocument::texts`
  std::size_t size = 0;    // of the text
};

struct JsonDocument {
  std::vector<JsonToken> tokens;
  std::string texts;  // the decoded strings and number texts, back to back

  std::string_view text(const JsonToken& token) const {
    return std::string_view(texts).substr(token.offset, token.size);
  }
};

/// A malformed document: `message` is the json module's (e.g. "Expecting value"), `byte` the
/// offset in the text where the fault was found.
class JsonSyntaxError : public std::runtime_error {
 public:
  JsonSyntaxError(std::string message, std::size_t byte) : std::runtime_error(message), byte_(byte) {}
  std::size_t byte() const { return byte_; }

 private:
  std::size_t byte_;
};

/// A document nesting deeper than the reader allows.
class JsonTooDeep : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The parts of `text` (UTF-8, without a byte-order mark). Throws `JsonSyntaxError` or
/// `JsonTooDeep`.
JsonDocument read_json(std::string_view text, std::size_t max_depth = 1000);

/// The number of characters (code points, counting a three-byte surrogate as one) in the
/// first `byte` bytes of UTF-8 `text`: the position Python reports for a byte offset.
std::size_t json_character_position(std::string_view text, std::size_t byte);

}  // namespace pellar::common
