#pragma once

#include <string>
#include <string_view>

#include "common/py/nb.hpp"
#include "engine/daemons/py/daemon_context.hpp"

namespace pellar::engine::daemons::py {

// The daemon's actions. A row calls its handler with named arguments read from the request
// and the context; it returns None when the handler has run to completion, or an
// awaitable that the dispatcher awaits (the asynchronous handlers).
struct Action {
  std::string_view name;
  nb::object (*run)(nb::handle action_json, DaemonContext& context);
};

/// The row for `name`, compared exactly and case-sensitively; nullptr when none matches.
const Action* find_action(std::string_view name);

/// The actions' names in table order, joined by ", ".
std::string action_names();

}  // namespace pellar::engine::daemons::py
