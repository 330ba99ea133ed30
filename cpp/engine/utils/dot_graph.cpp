#include "engine/utils/dot_graph.hpp"

#include <algorithm>
#include <cctype>

#include "common/errors.hpp"

namespace pellar::engine::utils {
namespace {

std::string edge_key(std::string_view source, std::string_view destination) {
  std::string key;
  key.reserve(source.size() + destination.size() + 1);
  key.append(source).push_back('\0');
  key.append(destination);
  return key;
}

bool plain_identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0])) != 0) return false;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  }
  return true;
}

void write_key(std::string& out, std::string_view key) {
  if (plain_identifier(key)) {
    out.append(key);
  } else {
    out.append(dot_quote(key));
  }
}

void write_value(std::string& out, const DotValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    out.append(dot_quote(*text));
  } else {
    out.append(std::to_string(std::get<std::int64_t>(value)));
  }
}

void write_attribute_list(std::string& out, const DotAttributes& attributes) {
  if (attributes.empty()) return;
  out.append(" [");
  bool first = true;
  for (const auto& [key, value] : attributes.items()) {
    if (!first) out.append(", ");
    first = false;
    write_key(out, key);
    out.push_back('=');
    write_value(out, value);
  }
  out.push_back(']');
}

}  // namespace

const DotValue* DotAttributes::get(std::string_view name) const {
  for (const auto& [key, value] : items_) {
    if (key == name) return &value;
  }
  return nullptr;
}

void DotAttributes::set(std::string name, DotValue value) {
  for (auto& [key, stored] : items_) {
    if (key == name) {
      stored = std::move(value);
      return;
    }
  }
  items_.emplace_back(std::move(name), std::move(value));
}

DotGraph::DotGraph(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {}

DotNode& DotGraph::add_node(std::string name, DotAttributes attributes) {
  node_index_.try_emplace(name, nodes_.size());
  order_.emplace_back(Member::kNode, nodes_.size());
  nodes_.push_back(std::make_unique<DotNode>(DotNode{std::move(name), std::move(attributes)}));
  return *nodes_.back();
}

DotEdge& DotGraph::add_edge(std::string source, std::string destination, DotAttributes attributes) {
  edge_keys_.insert(edge_key(source, destination));
  order_.emplace_back(Member::kEdge, edges_.size());
  edges_.push_back(
      std::make_unique<DotEdge>(DotEdge{std::move(source), std::move(destination), std::move(attributes)}));
  return *edges_.back();
}

DotGraph& DotGraph::add_subgraph(std::string name, std::string type, DotAttributes attributes) {
  subgraph_index_.try_emplace(name, subgraphs_.size());
  order_.emplace_back(Member::kSubgraph, subgraphs_.size());
  auto graph = std::make_unique<DotGraph>(std::move(name), std::move(type));
  graph->attributes_ = std::move(attributes);
  subgraphs_.push_back(std::move(graph));
  return *subgraphs_.back();
}

namespace {
template <typename T>
std::vector<T*> handles(const std::vector<std::unique_ptr<T>>& members) {
  std::vector<T*> out;
  out.reserve(members.size());
  for (const auto& member : members) out.push_back(member.get());
  return out;
}
}  // namespace

std::vector<DotNode*> DotGraph::node_list() const { return handles(nodes_); }
std::vector<DotEdge*> DotGraph::edge_list() const { return handles(edges_); }
std::vector<DotGraph*> DotGraph::subgraph_list() const { return handles(subgraphs_); }

DotNode* DotGraph::own_node(std::string_view name) const {
  auto found = node_index_.find(std::string(name));
  return found == node_index_.end() ? nullptr : nodes_[found->second].get();
}

DotGraph* DotGraph::own_subgraph(std::string_view name) const {
  auto found = subgraph_index_.find(std::string(name));
  return found == subgraph_index_.end() ? nullptr : subgraphs_[found->second].get();
}

bool DotGraph::has_own_edge(std::string_view source, std::string_view destination) const {
  return edge_keys_.count(edge_key(source, destination)) != 0;
}

bool DotGraph::add_edge_once(std::string source, std::string destination, DotAttributes attributes) {
  if (has_own_edge(source, destination)) return false;
  add_edge(std::move(source), std::move(destination), std::move(attributes));
  return true;
}

std::string dot_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

void DotGraph::write(std::string& out, bool root) const {
  if (root) {
    if (strict_) out.append("strict ");
    out.append(type_ == "graph" ? "graph " : "digraph ");
  } else {
    out.append("subgraph ");
  }
  out.append(dot_quote(name_));
  out.append(" {\n");
  for (const auto& [key, value] : attributes_.items()) {
    write_key(out, key);
    out.push_back('=');
    write_value(out, value);
    out.append(";\n");
  }
  const char* arrow = type_ == "graph" ? " -- " : " -> ";
  for (const auto& [kind, index] : order_) {
    switch (kind) {
      case Member::kNode: {
        const DotNode& node = *nodes_[index];
        out.append(dot_quote(node.name));
        write_attribute_list(out, node.attributes);
        out.append(";\n");
        break;
      }
      case Member::kEdge: {
        const DotEdge& edge = *edges_[index];
        out.append(dot_quote(edge.source)).append(arrow).append(dot_quote(edge.destination));
        write_attribute_list(out, edge.attributes);
        out.append(";\n");
        break;
      }
      case Member::kSubgraph:
        subgraphs_[index]->write(out, false);
        break;
    }
  }
  out.append("}\n");
}

std::string DotGraph::to_string() const {
  std::string out;
  write(out, true);
  return out;
}

// ---------------------------------------------------------------------------------------
// Reading DOT text.

namespace {

struct Token {
  enum Kind { kId, kPunct, kEnd } kind;
  std::string text;
  bool quoted = false;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  Token next() {
    skip_blank();
    if (pos_ >= text_.size()) return {Token::kEnd, "", false};
    char c = text_[pos_];
    if (c == '"') return quoted();
    if (c == '<') return html();
    if (c == '-' && pos_ + 1 < text_.size() && (text_[pos_ + 1] == '>' || text_[pos_ + 1] == '-')) {
      pos_ += 2;
      return {Token::kPunct, std::string(text_.substr(pos_ - 2, 2)), false};
    }
    if (std::string_view("{}[]=;,:").find(c) != std::string_view::npos) {
      ++pos_;
      return {Token::kPunct, std::string(1, c), false};
    }
    std::size_t start = pos_;
    auto id_char = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '.' || ch == '-' ||
             static_cast<unsigned char>(ch) >= 0x80;
    };
    while (pos_ < text_.size() && id_char(text_[pos_])) ++pos_;
    if (pos_ == start) throw common::InvalidArgument("DOT text: unexpected character '" + std::string(1, c) + "'");
    return {Token::kId, std::string(text_.substr(start, pos_ - start)), false};
  }

 private:
  void skip_blank() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      bool line_start = pos_ == 0 || text_[pos_ - 1] == '\n';
      if (std::isspace(static_cast<unsigned char>(c)) != 0) {
        ++pos_;
      } else if (c == '#' && line_start) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "//") {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.substr(pos_, 2) == "/*") {
        std::size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) throw common::InvalidArgument("DOT text: unterminated comment");
        pos_ = end + 2;
      } else {
        return;
      }
    }
  }

  // A quoted string, kept with its quotes and escapes; "a" + "b" joins into one.
  Token quoted() {
    std::string body;
    while (true) {
      std::size_t start = pos_++;
      while (pos_ < text_.size() && text_[pos_] != '"') {
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        ++pos_;
      }
      if (pos_ >= text_.size()) throw common::InvalidArgument("DOT text: unterminated string");
      body.append(text_.substr(start + 1, pos_ - start - 1));
      ++pos_;
      std::size_t save = pos_;
      skip_blank();
      if (pos_ + 1 < text_.size() && text_[pos_] == '+') {
        ++pos_;
        skip_blank();
        if (pos_ < text_.size() && text_[pos_] == '"') continue;
      }
      pos_ = save;
      break;
    }
    return {Token::kId, "\"" + body + "\"", true};
  }

  Token html() {
    std::size_t start = pos_;
    int depth = 0;
    while (pos_ < text_.size()) {
      if (text_[pos_] == '<') ++depth;
      if (text_[pos_] == '>' && --depth == 0) {
        ++pos_;
        return {Token::kId, std::string(text_.substr(start, pos_ - start)), false};
      }
      ++pos_;
    }
    throw common::InvalidArgument("DOT text: unterminated HTML string");
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) { advance(); }

  std::vector<DotGraph> graphs() {
    std::vector<DotGraph> result;
    while (current_.kind != Token::kEnd) result.push_back(graph());
    return result;
  }

 private:
  void advance() { current_ = lexer_.next(); }
  bool at(std::string_view punct) const { return current_.kind == Token::kPunct && current_.text == punct; }
  bool at_keyword(std::string_view word) const {
    if (current_.kind != Token::kId || current_.quoted || current_.text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(current_.text[i])) != word[i]) return false;
    }
    return true;
  }
  void expect(std::string_view punct) {
    if (!at(punct))
      throw common::InvalidArgument("DOT text: expected '" + std::string(punct) + "' before '" + current_.text + "'");
    advance();
  }
  std::string id() {
    if (current_.kind != Token::kId)
      throw common::InvalidArgument("DOT text: expected a name before '" + current_.text + "'");
    std::string text = current_.text;
    advance();
    return text;
  }

  DotGraph graph() {
    bool strict = false;
    if (at_keyword("strict")) {
      strict = true;
      advance();
    }
    std::string type;
    if (at_keyword("digraph")) {
      type = "digraph";
    } else if (at_keyword("graph")) {
      type = "graph";
    } else {
      throw common::InvalidArgument("DOT text: expected 'graph' or 'digraph'");
    }
    advance();
    std::string name = current_.kind == Token::kId ? id() : std::string();
    DotGraph graph(name, type);
    graph.set_strict(strict);
    expect("{");
    statements(graph);
    expect("}");
    return graph;
  }

  void statements(DotGraph& graph) {
    while (!at("}")) {
      if (current_.kind == Token::kEnd) throw common::InvalidArgument("DOT text: missing '}'");
      statement(graph);
      if (at(";") || at(",")) advance();
    }
  }

  // An attribute value: a bare integer numeral in its canonical form (as the writer writes
  // integers) reads as the integer, so that a written graph reads back with its values;
  // everything else, quoted numbers included, stays text.
  DotValue value() {
    std::string text = id();
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    const bool numeral = !digits.empty() && digits.size() <= 18 &&
                         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
                         (digits.front() != '0' || digits.size() == 1) && text != "-0";
    if (numeral) return std::int64_t{std::stoll(text)};
    return text;
  }

  DotAttributes attribute_lists() {
    DotAttributes attributes;
    while (at("[")) {
      advance();
      while (!at("]")) {
        std::string key = id();
        expect("=");
        attributes.set(key, value());
        if (at(";") || at(",")) advance();
      }
      advance();
    }
    return attributes;
  }

  std::string node_id() {
    std::string name = id();
    while (at(":")) {
      advance();
      name += ":" + id();
    }
    return name;
  }

  DotGraph& subgraph(DotGraph& parent) {
    std::string name;
    if (at_keyword("subgraph")) {
      advance();
      if (current_.kind == Token::kId) name = id();
    }
    DotGraph& sub = parent.add_subgraph(name, parent.type());
    expect("{");
    statements(sub);
    expect("}");
    return sub;
  }

  void statement(DotGraph& graph) {
    if (at_keyword("graph") || at_keyword("node") || at_keyword("edge")) {
      bool graph_defaults = at_keyword("graph");
      advance();
      DotAttributes defaults = attribute_lists();
      if (graph_defaults) {
        for (const auto& [key, value] : defaults.items()) graph.attributes().set(key, value);
      }
      return;
    }
    if (at_keyword("subgraph") || at("{")) {
      subgraph(graph);
      if (at("->") || at("--")) throw common::InvalidArgument("DOT text: edges from subgraphs are not supported");
      return;
    }
    std::string first = node_id();
    if (at("=")) {
      advance();
      graph.attributes().set(first, value());
      return;
    }
    if (at("->") || at("--")) {
      std::vector<std::string> chain{first};
      while (at("->") || at("--")) {
        advance();
        if (at_keyword("subgraph") || at("{"))
          throw common::InvalidArgument("DOT text: edges to subgraphs are not supported");
        chain.push_back(node_id());
      }
      DotAttributes attributes = attribute_lists();
      for (std::size_t i = 1; i < chain.size(); ++i) graph.add_edge(chain[i - 1], chain[i], attributes);
      return;
    }
    graph.add_node(first, attribute_lists());
  }

  Lexer lexer_;
  Token current_{Token::kEnd, "", false};
};

}  // namespace

std::vector<DotGraph> graph_from_dot_data(std::string_view text) { return Parser(text).graphs(); }

}  // namespace pellar::engine::utils
