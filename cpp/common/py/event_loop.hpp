#pragma once

#include "common/py/nb.hpp"

namespace pellar::common::py {

/// Runs `awaitable` to completion on a new asyncio event loop, made current for the run;
/// then cancels the tasks still pending, finishes async generators and closes the loop.
/// Unlike `asyncio.run`, it installs no SIGINT handler, so Ctrl-C raises KeyboardInterrupt
/// even inside native code that never yields to the loop.
nb::object run_in_new_event_loop(nb::handle awaitable);

}  // namespace pellar::common::py
