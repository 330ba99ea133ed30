/*
 * Drives an awaitable on a private asyncio loop and tears the loop down whether the run succeeds
 * or throws. The order matters: pending tasks are cancelled while the loop can still run them, and
 * the loop is detached and closed last.
 */
#include "common/py/event_loop.hpp"

#include "common/py/import_cache.hpp"

namespace pellar::common::py {
namespace {

void cancel_pending_tasks(nb::handle asyncio, nb::handle loop) {
  nb::list tasks = nb::list(asyncio.attr("all_tasks")(loop));
  if (nb::len(tasks) == 0) return;
  for (nb::handle task : tasks) task.attr("cancel")();
  nb::object gather = asyncio.attr("gather");
  // Cancelling only requests the stop, so the loop must run once more; `return_exceptions` keeps
  // one task's CancelledError from ending the wait for the others.
  loop.attr("run_until_complete")(gather(*tasks, nb::arg("return_exceptions") = true));
}

}  // namespace

nb::object run_in_new_event_loop(nb::handle awaitable) {
  nb::module_ asyncio = common::py::cached_module("asyncio");
  nb::object loop = asyncio.attr("new_event_loop")();
  nb::object result;
  try {
    asyncio.attr("set_event_loop")(loop);
    result = loop.attr("run_until_complete")(awaitable);
  } catch (...) {
    try {
      cancel_pending_tasks(asyncio, loop);
      asyncio.attr("set_event_loop")(nb::none());
      loop.attr("close")();
    } catch (...) {
      // The first error is the one to report.
    }
    throw;
  }
  cancel_pending_tasks(asyncio, loop);
  loop.attr("run_until_complete")(loop.attr("shutdown_asyncgens")());
  asyncio.attr("set_event_loop")(nb::none());
  loop.attr("close")();
  return result;
}

}  // namespace pellar::common::py
