/*
 * Writes a segment tree as DOT text by walking it from node 0 with an explicit stack. For each
 * node taken off the stack, tree_dot asks the callback for its data, appends the node's statement
 * in the dialect's spacing, then appends one edge per child and stacks the child. The append
 * functions add to the caller's string and expect labels to reach the edge writer already escaped.
 * dot_document wraps a body made elsewhere in the same header and closing brace.
 */
#include "core/algorithms/tree_dot.hpp"

#include <cmath>
#include <cstdio>

#include "common/value_text.hpp"
#include "core/algorithms/segment_rules.hpp"

namespace pellar::core::algorithms {

std::string dot_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string dot_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    // A line feed becomes the two characters backslash and n. It skips the escaping above, which
    // would otherwise double that backslash.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out;
}

std::string dot_score_text(double score) {
  // NaN and infinities are spelled out here because the text printf gives them varies by platform,
  // sign included.
  if (std::isnan(score)) return "nan";
  if (std::isinf(score)) return score > 0 ? "inf" : "-inf";
  // The longest finite double has 309 digits before the point, so with a sign, the point, four
  // decimals and the terminator it takes 316 bytes and is never cut.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.4f", score);
  return buffer;
}

void append_dot_statement(std::string& out, std::int64_t index, const double* score, std::int64_t samples, bool red,
                          bool square) {
  common::append_int_text(out, index);
  out += " [label = \"score = ";
  out += score == nullptr ? std::string("None") : dot_score_text(*score);
  // This puts a real line feed inside the quoted label, not an escape.
  out += "\nsize = ";
  common::append_int_text(out, samples);
  out += "\", color = ";
  out += red ? "red" : "blue";
  out += ", shape=";
  out += square ? "square" : "circle";
  out += "]\n";
}

void append_dot_node(std::string& out, std::int64_t index, const double* score, std::int64_t samples, bool red,
                     bool square) {
  std::string number;
  common::append_int_text(number, index);
  std::string size;
  common::append_int_text(size, samples);
  const char* colour = red ? "red" : "blue";
  const char* shape = square ? "square" : "circle";
  if (score == nullptr) {
    out += number + " [label = \"score = None\n size = " + size + "\", color = " + colour + ",shape=" + shape + "]\n";
    return;
  }
  const std::string score_text = dot_score_text(*score);
  out += number + " [label = \"score = " + score_text + "\nsize = " + size + "\", color=" + colour +
         ", shape=" + shape + "]\n";
}

namespace {
// An edge whose label is already escaped.
void append_edge_line(std::string& out, std::int64_t from, std::int64_t to, std::string_view label) {
  common::append_int_text(out, from);
  out += " -> ";
  common::append_int_text(out, to);
  out += " [label = \"";
  out += label;
  out += "\"]\n";
}
}  // namespace

void append_dot_edge(std::string& out, std::int64_t from, std::int64_t to, std::string_view rule) {
  append_edge_line(out, from, to, dot_quoted(rule));
}

std::string dot_document(std::string_view title, std::string_view body) {
  std::string out = "digraph {\n labelloc=\"t\"\n label=\"" + dot_quoted(title) + "\"\n";
  out += body;
  out += "\n}";
  return out;
}

std::string tree_dot(std::string_view title, std::int64_t node_count, const std::function<DotNode(std::int64_t)>& node,
                     const std::function<std::string(std::int64_t)>& segment_name, DotDialect dialect) {
  const bool frames = dialect == DotDialect::kFrameTree;
  std::string out = "digraph {\n labelloc=\"t\"\n label=\"";
  out += frames ? dot_quoted(title) : dot_label(title);
  out += "\"\n";
  std::vector<std::int64_t> stack;
  // The count only decides whether there is a root to visit; the other nodes are reached through
  // children. No visited set is kept, so each node must be the child of one parent at most, or its
  // statement is written again.
  if (node_count > 0) stack.push_back(0);
  while (!stack.empty()) {
    const std::int64_t index = stack.back();
    stack.pop_back();
    const DotNode current = node(index);
    // Points into `current`, so it is valid for this turn of the loop only.
    const double* score = current.score ? &*current.score : nullptr;
    if (frames) {
      append_dot_node(out, index, score, current.samples, current.red, current.square);
    } else {
      append_dot_statement(out, index, score, current.samples, current.red, current.square);
    }
    for (std::int64_t child : current.children) {
      const std::string rule = edge_rule(segment_name(child));
      append_edge_line(out, index, child, frames ? dot_quoted(rule) : dot_label(rule));
      // With children 1 and 2, the edges come out as 0 to 1, then 0 to 2, but node 2 and its whole
      // subtree are written before node 1.
      stack.push_back(child);
    }
  }
  out += "\n}";
  return out;
}

}  // namespace pellar::core::algorithms
