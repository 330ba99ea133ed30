/*
 * Turns a DOT graph into the text of its lineage document. Successive passes over the tree number
 * the subgraphs and nodes, number the edges, index the nodes by name, and flatten everything into
 * object records and edge records, which a writer then lays out as JSON. The passes share the
 * "_gvid" attribute: numbering stores it in the graph and flattening reads it back, so numbering
 * has to come first. The index holds plain pointers to nodes the graph owns, so those nodes must
 * stay in place until the records are built.
 */
#include "engine/utils/json_lineage.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/errors.hpp"
#include "common/json_text.hpp"

namespace pellar::engine::utils {
namespace {

using IdList = std::vector<std::int64_t>;
using JsonValue = std::variant<std::string, std::int64_t, IdList>;
using Record = std::vector<std::pair<std::string, JsonValue>>;

// Overwrites a member of that name where it stands, else appends one, so an attribute already
// called "name" or "tail" does not lead to a repeated key.
void record_set(Record& record, std::string key, JsonValue value) {
  for (auto& [name, stored] : record) {
    if (name == key) {
      stored = std::move(value);
      return;
    }
  }
  record.emplace_back(std::move(key), std::move(value));
}

constexpr const char* kGvid = "_gvid";

// A missing value, 0, empty text and "0" all count as not numbered. A root that got 0 in one run
// therefore takes 0 again in the next, and the rest of the numbers repeat too.
bool numbered(const DotAttributes& attributes) {
  const DotValue* value = attributes.get(kGvid);
  if (value == nullptr) return false;
  if (const auto* number = std::get_if<std::int64_t>(value)) return *number != 0;
  const auto& text = std::get<std::string>(*value);
  return !text.empty() && text != "0";
}

using NameIndex = std::unordered_map<std::string, const DotNode*>;

void enumerate_node_names(const DotGraph& graph, NameIndex& index) {
  for (const auto& node : graph.nodes()) {
    // Names are indexed as stored, quotes included, because edge ends are looked up in that same
    // form.
    if (!index.emplace(node->name, node.get()).second) {
      throw common::InvalidArgument("node name used twice in the lineage graph: " + node->name);
    }
  }
  for (const auto& sub : graph.subgraphs()) enumerate_node_names(*sub, index);
}

// The record members of attributes already unquoted (and so without repeated keys).
Record record_of(const DotAttributes& attributes) {
  Record record;
  const DotAttributes unquoted = unquoted_attrs(attributes);
  for (const auto& [key, value] : unquoted.items()) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      record.emplace_back(key, *text);
    } else {
      record.emplace_back(key, std::get<std::int64_t>(value));
    }
  }
  return record;
}

// The value must be an integer, as std::get throws on text. Numbering has by then replaced any
// text "_gvid" on nodes and nested subgraphs.
std::int64_t gvid_of(const DotAttributes& attributes) {
  const DotValue* value = attributes.get(kGvid);
  return value == nullptr ? 0 : std::get<std::int64_t>(*value);
}

// The objects and edges cover a whole subtree, while members holds only the numbers of the direct
// children, which become the "nodes" of the enclosing subgraph.
struct Generated {
  std::vector<Record> objects;
  std::vector<Record> edges;
  IdList members;
};

// A subgraph's record precedes those of its contents, and a graph's own nodes follow its
// subgraphs. A root with cluster A (nodes a, b) and node c gives the objects A, a, b, c, numbered
// 1 to 4; A gets "nodes" [2, 3] and the root's members are [1, 4].
Generated generate_nodes_and_edges(const DotGraph& graph, const NameIndex& index) {
  Generated result;
  for (const auto& sub : graph.subgraphs()) {
    Record record = record_of(sub->attributes());
    record_set(record, "name", get_node_name(*sub));
    // Kept as an index because later push_back calls may move the elements.
    std::size_t position = result.objects.size();
    result.objects.push_back(std::move(record));
    result.members.push_back(gvid_of(sub->attributes()));
    Generated inner = generate_nodes_and_edges(*sub, index);
    record_set(result.objects[position], "nodes", std::move(inner.members));
    for (auto& object : inner.objects) result.objects.push_back(std::move(object));
    for (auto& edge : inner.edges) result.edges.push_back(std::move(edge));
  }
  for (const auto& node : graph.nodes()) {
    Record record = record_of(node->attributes);
    record_set(record, "name", get_node_name(*node));
    result.objects.push_back(std::move(record));
    result.members.push_back(gvid_of(node->attributes));
  }
  for (const auto& edge : graph.edges()) {
    Record record = record_of(edge->attributes);
    // The index spans the whole graph, so an edge may join nodes of different clusters.
    auto end = [&](const std::string& name) {
      auto found = index.find(name);
      if (found == index.end()) throw common::NotFound(name);
      return gvid_of(found->second->attributes);
    };
    record_set(record, "tail", end(edge->source));
    record_set(record, "head", end(edge->destination));
    result.edges.push_back(std::move(record));
  }
  return result;
}

// Python's json.dumps layout: ", " and ": " on one line, or one item per line with
// `indent` blanks per level and "," alone between items.
class Writer {
 public:
  explicit Writer(std::optional<int> indent) : indent_(indent) {}

  void document(const std::vector<Record>& objects, const std::vector<Record>& edges) {
    out_.push_back('{');
    ++depth_;
    newline();
    key("objects");
    records(objects);
    separator();
    key("edges");
    records(edges);
    --depth_;
    newline();
    out_.push_back('}');
  }

  std::string take() { return std::move(out_); }

 private:
  // Callers change depth_ before calling this, so a closing bracket lines up with the line that
  // opened it. At depth 2 an indent of 2 gives 4 blanks; an indent of 0 still breaks the line.
  void newline() {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(static_cast<std::size_t>(*indent_ * depth_), ' ');
  }
  void separator() {
    if (indent_) {
      out_.push_back(',');
      newline();
    } else {
      out_.append(", ");
    }
  }
  void key(std::string_view name) {
    common::append_json_string(out_, name);
    out_.append(": ");
  }
  void records(const std::vector<Record>& list) {
    if (list.empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    ++depth_;
    newline();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) separator();
      record(list[i]);
    }
    --depth_;
    newline();
    out_.push_back(']');
  }
  void record(const Record& members) {
    if (members.empty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    ++depth_;
    newline();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i != 0) separator();
      key(members[i].first);
      value(members[i].second);
    }
    --depth_;
    newline();
    out_.push_back('}');
  }
  void value(const JsonValue& json) {
    if (const auto* text = std::get_if<std::string>(&json)) {
      common::append_json_string(out_, *text);
    } else if (const auto* number = std::get_if<std::int64_t>(&json)) {
      out_.append(std::to_string(*number));
    } else {
      const auto& ids = std::get<IdList>(json);
      if (ids.empty()) {
        out_.append("[]");
        return;
      }
      out_.push_back('[');
      ++depth_;
      newline();
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i != 0) separator();
        out_.append(std::to_string(ids[i]));
      }
      --depth_;
      newline();
      out_.push_back(']');
    }
  }

  std::optional<int> indent_;
  int depth_ = 0;
  std::string out_;
};

}  // namespace

void set_node_gvids(DotGraph& graph, std::int64_t& counter) {
  // A nested subgraph normally arrives with the number the loop below gave it and keeps it, so
  // this mainly serves the root.
  if (!numbered(graph.attributes())) graph.attributes().set(kGvid, counter++);
  for (auto& sub : graph.subgraphs()) {
    sub->attributes().set(kGvid, counter++);
    set_node_gvids(*sub, counter);
  }
  for (auto& node : graph.nodes()) node->attributes.set(kGvid, counter++);
}

// With one edge in a cluster and one in the root, the cluster's edge gets 0 and the root's gets 1,
// the order in which their records are written.
void set_edge_gvids(DotGraph& graph, std::int64_t& counter) {
  for (auto& sub : graph.subgraphs()) set_edge_gvids(*sub, counter);
  for (auto& edge : graph.edges()) edge->attributes.set(kGvid, counter++);
}

DotAttributes unquoted_attrs(const DotAttributes& attributes) {
  DotAttributes unquoted;
  for (const auto& [key, value] : attributes.items()) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      unquoted.set(unquote(key), unquote(*text));
    } else {
      unquoted.set(unquote(key), value);
    }
  }
  return unquoted;
}

std::string get_node_name(const DotNode& node) { return unquote(node.name); }
std::string get_node_name(const DotGraph& graph) { return unquote(graph.name()); }

std::string unquote(std::string_view text) {
  if (!text.empty() && text.front() == '"' && text.back() == '"') {
    // A lone quote is both first and last character and yields empty text. Escapes inside the
    // outer pair are left as they are.
    return text.size() < 2 ? std::string() : std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::string generate_json_lineage(DotGraph& graph, std::optional<int> indent) {
  std::int64_t node_counter = 0;
  set_node_gvids(graph, node_counter);
  std::int64_t edge_counter = 0;
  set_edge_gvids(graph, edge_counter);
  NameIndex index;
  // A repeated name throws here, when the numbers are already written into the graph.
  enumerate_node_names(graph, index);
  Generated generated = generate_nodes_and_edges(graph, index);
  Writer writer(indent);
  writer.document(generated.objects, generated.edges);
  return writer.take();
}

}  // namespace pellar::engine::utils
