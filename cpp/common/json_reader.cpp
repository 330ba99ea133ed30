/*
 * A recursive-descent parser turns JSON text into a flat list of tokens plus one shared buffer
 * that holds the characters of strings and numbers. Tokens are appended in reading order, a
 * container before its contents, so nesting is recovered from the counts stored in the container
 * tokens. Each reading step starts on the first character of its item and leaves the position just
 * after it, and the callers skip white space between items. The first error throws, with the byte
 * position it concerns, and no partial document is returned.
 */
#include "common/json_reader.hpp"

#include <string>

#include "common/utf8.hpp"

namespace pellar::common {
namespace {

// Good for one document only: document() moves the result out and the position is not reset. The
// text must outlive the reader.
class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  JsonDocument document() {
    skip_space();
    value();
    skip_space();
    // Exactly one value is allowed; `1 2` fails at the 2.
    if (at_ < text_.size()) fail("Extra data", at_);
    return std::move(out_);
  }

 private:
  [[noreturn]] static void fail(const char* message, std::size_t byte) { throw JsonSyntaxError(message, byte); }

  bool more() const { return at_ < text_.size(); }
  // Has no bounds check, so callers make sure with more() that a character is left.
  char peek() const { return text_[at_]; }

  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at_;
  }

  // Matches a prefix and does not look at what follows. In `nullx` the null is accepted and the x
  // is then refused by whoever expects a delimiter or the end.
  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Returns an index instead of a reference, because later tokens may make the vector reallocate.
  std::size_t add(JsonPart part) {
    out_.tokens.push_back(JsonToken{part, 0, out_.texts.size(), 0});
    return out_.tokens.size() - 1;
  }

  void close_text(std::size_t token) { out_.tokens[token].size = out_.texts.size() - out_.tokens[token].offset; }

  // Besides standard JSON this accepts NaN, Infinity and -Infinity.
  void value() {
    if (!more()) fail("Expecting value", at_);
    switch (peek()) {
      case '"':
        string();
        return;
      case '{':
        object();
        return;
      case '[':
        array();
        return;
      case 'n':
        if (literal("null")) return static_cast<void>(add(JsonPart::null));
        break;
      case 't':
        if (literal("true")) return static_cast<void>(add(JsonPart::true_value));
        break;
      case 'f':
        if (literal("false")) return static_cast<void>(add(JsonPart::false_value));
        break;
      case 'N':
        if (literal("NaN")) return static_cast<void>(add(JsonPart::nan));
        break;
      case 'I':
        if (literal("Infinity")) return static_cast<void>(add(JsonPart::infinity));
        break;
      case '-':
        // Tried before number(), which would refuse a minus sign without a digit after it.
        if (literal("-Infinity")) return static_cast<void>(add(JsonPart::negative_infinity));
        number();
        return;
      default:
        if (peek() >= '0' && peek() <= '9') {
          number();
          return;
        }
    }
    // Also reached when a word starts like a literal but differs, such as `nul`.
    fail("Expecting value", at_);
  }

  bool digit_at(std::size_t index) const { return index < text_.size() && text_[index] >= '0' && text_[index] <= '9'; }

  // Keeps the number as written and converts nothing, so digits and range are not lost. It takes
  // the longest valid prefix: `01` yields 0 and leaves the 1, which then fails in the caller.
  void number() {
    const std::size_t start = at_;
    if (peek() == '-') ++at_;
    if (!digit_at(at_)) fail("Expecting value", start);
    if (peek() == '0') {
      ++at_;
    } else {
      while (digit_at(at_)) ++at_;
    }
    bool integer = true;
    // The point counts only with a digit after it; `1.` is read as the integer 1 with the point
    // left over.
    if (more() && peek() == '.' && digit_at(at_ + 1)) {
      integer = false;
      ++at_;
      while (digit_at(at_)) ++at_;
    }
    if (more() && (peek() == 'e' || peek() == 'E')) {
      // Look ahead without moving, so that `1e` or `1e+` leaves the e unread instead of taking
      // half an exponent.
      std::size_t exponent = at_ + 1;
      if (exponent < text_.size() && (text_[exponent] == '+' || text_[exponent] == '-')) ++exponent;
      if (digit_at(exponent)) {
        integer = false;
        at_ = exponent;
        while (digit_at(at_)) ++at_;
      }
    }
    const std::size_t token = add(integer ? JsonPart::integer : JsonPart::real);
    out_.texts.append(text_.substr(start, at_ - start));
    close_text(token);
  }

  // `from` is the first of four digits, so the error position from - 1 is that of the u.
  unsigned hex4(std::size_t from) const {
    unsigned value = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
      if (i >= text_.size()) fail("Invalid \\uXXXX escape", from - 1);
      const char c = text_[i];
      const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                    : 16u;
      if (digit == 16u) fail("Invalid \\uXXXX escape", from - 1);
      value = value * 16 + digit;
    }
    return value;
  }

  char short_escape(char escape) const {
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        return escape;
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        // Marks an unknown escape; no accepted escape produces this character, so the caller can
        // test for it.
        return '\0';
    }
  }

  void string() {
    const std::size_t token = add(JsonPart::string);
    const std::size_t start = at_++;
    while (true) {
      if (!more()) fail("Unterminated string starting at", start);
      const char c = text_[at_];
      if (c == '"') {
        ++at_;
        break;
      }
      // The cast keeps bytes of 0x80 and above from looking negative, so multi-byte characters
      // pass through unchanged.
      if (static_cast<unsigned char>(c) < 0x20) fail("Invalid control character at", at_);
      if (c != '\\') {
        out_.texts += c;
        ++at_;
        continue;
      }
      if (at_ + 1 >= text_.size()) fail("Unterminated string starting at", start);
      const char escape = text_[at_ + 1];
      const std::size_t escape_at = at_;
      at_ += 2;
      if (escape != 'u') {
        const char plain = short_escape(escape);
        if (plain == '\0') fail("Invalid \\escape", escape_at);
        out_.texts += plain;
        continue;
      }
      unsigned point = hex4(at_);
      at_ += 4;
      if (point >= 0xD800 && point <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
        const unsigned low = hex4(at_ + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
          // Only a true low half is consumed. Any other escape stays unread and is handled as its
          // own character on the next turn.
          at_ += 6;
        }
      }
      append_utf8(out_.texts, point);
    }
    close_text(token);
  }

  // The members of an object or the items of an array, up to the closing bracket; `read`
  // reads one member or item. Returns how many were read.
  template <typename Read>
  std::size_t members(char close, Read read) {
    // Bounds the recursion and with it the stack use. With a limit of 1, `[1]` is accepted and
    // `[[1]]` is refused.
    if (++depth_ > max_depth_) {
      throw JsonTooDeep("The JSON text nests deeper than " + std::to_string(max_depth_) + " levels.");
    }
    ++at_;
    skip_space();
    std::size_t count = 0;
    // Only an empty container may close here. After a comma the loop goes straight to read(), so
    // `[1,]` fails.
    if (more() && peek() == close) {
      ++at_;
      --depth_;
      return count;
    }
    while (true) {
      read();
      ++count;
      skip_space();
      if (more() && peek() == close) {
        ++at_;
        break;
      }
      if (!more() || peek() != ',') fail("Expecting ',' delimiter", at_);
      ++at_;
      skip_space();
    }
    --depth_;
    return count;
  }

  void object() {
    const std::size_t token = add(JsonPart::object);
    // The count is of pairs: {"a":1,"b":[2]} stores 2, although five tokens follow the object's
    // own. Repeated names are all kept.
    const std::size_t count = members('}', [&] {
      if (!more() || peek() != '"') fail("Expecting property name enclosed in double quotes", at_);
      string();
      skip_space();
      if (!more() || peek() != ':') fail("Expecting ':' delimiter", at_);
      ++at_;
      skip_space();
      value();
    });
    out_.tokens[token].count = count;
  }

  void array() {
    const std::size_t token = add(JsonPart::array);
    // The right side of an assignment is evaluated first since C++17, so the token is looked up
    // after the items were added and any reallocation is over.
    out_.tokens[token].count = members(']', [&] { value(); });
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  JsonDocument out_;
};

}  // namespace

JsonDocument read_json(std::string_view text, std::size_t max_depth) { return Reader(text, max_depth).document(); }

// Counts the bytes before `byte` that are not UTF-8 continuation bytes (binary 10xxxxxx). In "é1"
// the digit is at byte 2 but at character 1. An offset past the end gives the length in
// characters.
std::size_t json_character_position(std::string_view text, std::size_t byte) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < byte && i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
  }
  return position;
}

}  // namespace pellar::common
