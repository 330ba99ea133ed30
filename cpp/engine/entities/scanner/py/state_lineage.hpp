#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::entities::scanner::py {

// A state's own ancestry: its DOT text and the removal of nameless parents.

/// Adds `self` and every state reachable over parent links to `nodes`, and one (child,
/// parent) pair per parent link to `edges` (both Python sets).
void build_lineage_graph(nb::handle self, nb::handle nodes, nb::handle edges);

/// The DOT text of the ancestry ("digraph G {" ... "}").
nb::str lineage_text(nb::handle self);

/// The node identifier: a quoted DOT id made of the identity (object id and stack).
nb::str node_identifier(nb::handle self);

/// Replaces the nameless parents of `state` by their nearest named ancestors (and those of
/// every nameless state on the way). The rewrite is computed before anything changes and
/// walks with visited sets, so loops of nameless states end.
void relink_past_nameless_parents(nb::handle state);
/// `relink_past_nameless_parents`, answering a copy of the new parent set.
nb::set remove_nameless_parent_states(nb::handle state);

}  // namespace pellar::engine::entities::scanner::py
