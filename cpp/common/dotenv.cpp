/*
 * Parsing turns text into bindings that remember the byte span they came from, and the edit
 * functions copy the text around those spans, so comments, blank lines and unrelated entries
 * survive unchanged. A small cursor walks the text, a line parser fills one binding and throws on
 * bad syntax, and the splitting loop catches that and resumes on the next line. Reading values
 * adds a second step that expands references as the bindings are visited, so a reference sees only
 * what came earlier in the text. The file helpers at the end are independent of the parser.
 */
#include "common/dotenv.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "common/errors.hpp"
#include "common/str_cat.hpp"

namespace pellar::common {
namespace {

namespace fs = std::filesystem;

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool is_newline(char c) { return c == '\n' || c == '\r'; }
bool is_space(char c) { return is_line_space(c) || is_newline(c); }

// Cursor over text it does not own, so the text must outlive it and each view it returns. Copying
// it is cheap and saves a position to return to.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // The '\0' at the end lets callers compare with a wanted character without testing for the end
  // first.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  std::size_t pos() const { return pos_; }
  void advance(std::size_t n = 1) { pos_ += n; }

  bool starts_with(std::string_view prefix) const { return text_.substr(pos_).substr(0, prefix.size()) == prefix; }
  void skip_line_space() {
    while (!at_end() && is_line_space(peek())) advance();
  }
  void skip_space() {
    while (!at_end() && is_space(peek())) advance();
  }
  // Stops in front of the line break, which is left for skip_end_of_line or skip_space.
  std::string_view rest_of_line() {
    std::size_t start = pos_;
    while (!at_end() && !is_newline(peek())) advance();
    return text_.substr(start, pos_ - start);
  }
  // Accepts "\r\n", a lone '\n' or '\r', or the end of the text. Anything else left on the line
  // throws, which makes the whole binding malformed.
  void skip_end_of_line() {
    skip_line_space();
    if (starts_with("\r\n")) {
      advance(2);
    } else if (!at_end() && is_newline(peek())) {
      advance();
    } else if (!at_end()) {
      throw ProtocolError("unexpected text at the end of a dotenv line");
    }
  }

  // A quoted stretch starting at the current quote; escapes of the quote are kept raw.
  std::string_view quoted(char quote) {
    // Step over the opening quote, so that the loop below does not take it for the closing one.
    advance();
    std::size_t start = pos_;
    while (!at_end() && peek() != quote) {
      // A backslash escapes the quote and itself, so that '\\' before the closing quote ends the value.
      if (peek() == '\\' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == quote || text_[pos_ + 1] == '\\')) advance();
      advance();
    }
    if (at_end()) throw ProtocolError("unterminated quote in a dotenv value");
    // The view excludes both quotes and may contain line breaks, which is how a quoted value spans
    // lines.
    std::string_view inside = text_.substr(start, pos_ - start);
    advance();
    return inside;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The default returns the character itself, which is what turns an escaped backslash or quote into
// the plain one.
char decode_escape(char c) {
  switch (c) {
    case 'a':
      return '\a';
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
    case 'v':
      return '\v';
    default:
      return c;
  }
}

// Removes a backslash only before a character listed in `escapable`. With the single-quote set, \n
// stays two characters; with the double-quote set it becomes a line break. A backslash at the very
// end is kept.
std::string decode(std::string_view raw, std::string_view escapable) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size() && escapable.find(raw[i + 1]) != std::string_view::npos) {
      out.push_back(decode_escape(raw[i + 1]));
      ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
  return out;
}

std::string unquoted_value(std::string_view part) {
  // A comment starts at the first '#' that follows white space.
  std::size_t cut = part.size();
  // Starting at 1 keeps a '#' in first position as part of the value. "a#b" also stays whole,
  // while "a b  # note" is cut to "a b".
  for (std::size_t i = 1; i < part.size(); ++i) {
    if (part[i] == '#' && is_line_space(part[i - 1])) {
      cut = i - 1;
      while (cut > 0 && is_line_space(part[cut - 1])) --cut;
      break;
    }
  }
  std::string_view value = part.substr(0, cut);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  return std::string(value);
}

// Reads one binding from its first character through its line break. When it throws, both
// arguments may be half changed, and parse_dotenv resets them.
void parse_binding(Reader& reader, DotenvBinding& binding) {
  if (reader.starts_with("export")) {
    // Probe on a copy, because "export" is a prefix only when a blank follows; `exporter=1` and
    // `export=1` keep it as part of the key.
    Reader probe = reader;
    probe.advance(6);
    if (!probe.at_end() && is_line_space(probe.peek())) {
      probe.skip_line_space();
      reader = probe;
    }
  }
  if (reader.peek() == '#') {
    reader.rest_of_line();
    reader.skip_end_of_line();
    // A comment line returns without a key, and callers skip it for that reason.
    return;
  }
  if (reader.peek() == '\'') {
    std::string_view key = reader.quoted('\'');
    if (key.empty()) throw ProtocolError("empty quoted key");
    binding.key = std::string(key);
  } else {
    std::size_t start = reader.pos();
    std::string key;
    // A blank or '#' also ends the key, so `KEY # note` is a bare key followed by a comment.
    while (!reader.at_end() && reader.peek() != '=' && reader.peek() != '#' && !is_space(reader.peek())) {
      key.push_back(reader.peek());
      reader.advance();
    }
    if (reader.pos() == start) throw ProtocolError("missing key");
    binding.key = std::move(key);
  }
  reader.skip_line_space();
  // Without '=' the value stays unset, which differs from the empty string that `KEY=` gives.
  if (reader.peek() == '=') {
    reader.advance();
    reader.skip_line_space();
    char c = reader.peek();
    if (c == '\'') {
      binding.value = decode(reader.quoted('\''), "\\'");
      binding.single_quoted = true;
    } else if (c == '"') {
      binding.value = decode(reader.quoted('"'), "\\'\"abfnrtv");
    } else if (reader.at_end() || is_newline(c)) {
      binding.value = std::string();
    } else {
      binding.value = unquoted_value(reader.rest_of_line());
    }
  }
  // An optional trailing comment, then the end of the line.
  reader.skip_line_space();
  if (reader.peek() == '#') reader.rest_of_line();
  // Text after a closing quote, as in `KEY='a' b`, throws here and discards the key and value
  // already read.
  reader.skip_end_of_line();
}

// Expands ${NAME} and ${NAME:-default} against `env`.
std::string expand(const std::string& value, const std::function<std::optional<std::string>(const std::string&)>& env) {
  std::string out;
  std::size_t i = 0;
  // One pass from left to right: substituted text goes straight to the output and is not scanned
  // again, so a value that itself contains "${" is not expanded further.
  while (i < value.size()) {
    if (value.compare(i, 2, "${") == 0) {
      std::size_t close = value.find('}', i + 2);
      if (close != std::string::npos) {
        std::string inner = value.substr(i + 2, close - i - 2);
        std::size_t colon = inner.find(':');
        std::string name = inner;
        std::string fallback;
        bool valid = true;
        if (colon != std::string::npos) {
          // A colon must be followed by '-'. `${A:x}` is not valid, so it is copied to the output
          // literally, beginning with its '$'.
          valid = inner.compare(colon, 2, ":-") == 0;
          name = inner.substr(0, colon);
          if (valid) fallback = inner.substr(colon + 2);
        }
        if (valid) {
          std::optional<std::string> found = env(name);
          // The fallback applies only when the lookup finds nothing; a variable that is set but
          // empty yields empty text. With no default given, a missing name also yields empty text.
          out += found ? *found : fallback;
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(value[i]);
    ++i;
  }
  return out;
}

// Iterating as unsigned char keeps bytes from 0x80 up, such as those of UTF-8 text, from comparing
// as negative and being refused.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Inverse of decode with the single-quote set: it's becomes 'it\'s', and only backslash and quote
// need escaping.
std::string quote_value(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace

std::vector<DotenvBinding> parse_dotenv(std::string_view text) {
  std::vector<DotenvBinding> bindings;
  Reader reader(text);
  while (true) {
    // Blank stretches are skipped before `begin` is taken, so they belong to no span and the edit
    // functions leave them in place.
    reader.skip_space();
    if (reader.at_end()) break;
    DotenvBinding binding;
    binding.begin = reader.pos();
    Reader saved = reader;
    try {
      parse_binding(reader, binding);
    } catch (const ProtocolError&) {
      // Go back to the start and drop just one line. An unterminated quote may have consumed the
      // rest of the text, and the lines after the first are still worth parsing.
      reader = saved;
      reader.rest_of_line();
      if (!reader.at_end()) reader.skip_end_of_line();
      binding = DotenvBinding{};
      binding.begin = saved.pos();
      binding.malformed = true;
    }
    binding.end = reader.pos();
    bindings.push_back(std::move(binding));
  }
  return bindings;
}

std::vector<std::pair<std::string, std::string>> dotenv_values(std::string_view text, bool override,
                                                               const EnvLookup& environment) {
  std::vector<std::pair<std::string, std::string>> ordered;
  // Maps each key to its position in `ordered`, which gives quick lookups while keeping file
  // order.
  std::unordered_map<std::string, std::size_t> index;
  auto file_value = [&](const std::string& name) -> std::optional<std::string> {
    auto it = index.find(name);
    if (it == index.end()) return std::nullopt;
    return ordered[it->second].second;
  };
  auto lookup = [&](const std::string& name) -> std::optional<std::string> {
    if (override) {
      if (auto own = file_value(name)) return own;
      return environment(name);
    }
    if (auto env = environment(name)) return env;
    return file_value(name);
  };
  for (const DotenvBinding& binding : parse_dotenv(text)) {
    if (!binding.key || !binding.value) continue;
    // Expansion runs before the new value is stored, so a key can refer to its own earlier value:
    // with `override`, A=1 followed by A=${A}2 gives 12.
    std::string value = binding.single_quoted ? *binding.value : expand(*binding.value, lookup);
    auto it = index.find(*binding.key);
    if (it == index.end()) {
      index.emplace(*binding.key, ordered.size());
      ordered.emplace_back(*binding.key, std::move(value));
    } else {
      // A repeated key keeps its first position and takes the latest value.
      ordered[it->second].second = std::move(value);
    }
  }
  return ordered;
}

std::string dotenv_set_key(std::string_view text, std::string_view key, std::string_view value) {
  if (key.empty()) throw InvalidArgument("A .env variable name cannot be empty.");
  for (char c : key) {
    if (c == '=' || c == '#' || c == '\'' || c == '"' || is_space(c) || static_cast<unsigned char>(c) < 0x20) {
      throw InvalidArgument(str_cat("The .env variable name '", key, "' holds a character that cannot be written."));
    }
  }
  if (has_control_character(value)) {
    throw InvalidArgument(
        str_cat("The value of ", key,
                " holds a line break or another control character and cannot be written to the .env file."));
  }
  // The line carries its own line break because a binding's span includes the one it replaces.
  std::string line = str_cat(key, "=", quote_value(value), "\n");
  std::string out;
  bool replaced = false;
  std::size_t copied = 0;
  for (const DotenvBinding& binding : parse_dotenv(text)) {
    if (replaced || !binding.key || *binding.key != key) continue;
    // Copy the untouched text up to the binding. Its span is the whole line, so an `export` prefix
    // or trailing comment is replaced with it.
    out.append(text.substr(copied, binding.begin - copied));
    out.append(line);
    copied = binding.end;
    replaced = true;
  }
  out.append(text.substr(copied));
  if (!replaced) {
    // Without this, a last line lacking a line break would run together with the new one.
    if (!out.empty() && !is_newline(out.back())) out.push_back('\n');
    out.append(line);
  }
  return out;
}

std::string dotenv_unset_key(std::string_view text, std::string_view key, bool& removed) {
  removed = false;
  std::string out;
  std::size_t copied = 0;
  for (const DotenvBinding& binding : parse_dotenv(text)) {
    // Unlike dotenv_set_key, this goes on after the first match and drops every binding of the
    // key.
    if (!binding.key || *binding.key != key) continue;
    out.append(text.substr(copied, binding.begin - copied));
    copied = binding.end;
    removed = true;
  }
  out.append(text.substr(copied));
  return out;
}

std::string read_text_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    // An open failure on an existing file is an error; only absence counts as empty text.
    if (!fs::exists(file)) return std::string();
    throw IoError(str_cat("Cannot read ", file.string()));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_private_file_atomically(const fs::path& file, std::string_view text) {
  // The temporary file sits beside the target, so the rename stays within one file system, and the
  // process id keeps different processes from sharing a name.
  fs::path temporary = file;
  temporary += str_cat(".tmp", ::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw fs::filesystem_error("cannot write", temporary, std::error_code(errno, std::generic_category()));
  }
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Save errno first, as the clean-up calls may overwrite it.
      int error = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      throw fs::filesystem_error("cannot write", temporary, std::error_code(error, std::generic_category()));
    }
    // write may accept only part of the data, so the loop continues from what was taken.
    written += static_cast<std::size_t>(n);
  }
  // Flush before the rename, so that the new name does not come to stand for contents that have
  // not reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throw fs::filesystem_error("cannot write", temporary, std::error_code(error, std::generic_category()));
  }
  fs::rename(temporary, file);
}

}  // namespace pellar::common
