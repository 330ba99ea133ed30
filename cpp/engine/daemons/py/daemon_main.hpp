#pragma once

namespace pellar::engine::daemons::py {

/// The daemon's entry: loads the `.env` file, reads the port options, waits for the
/// extension to subscribe, then serves requests until "exit".
void main();

/// When this process was started as `python -m` of the daemon's module without the safe
/// import path, starts it again (same process, same arguments) with `-P`, before any module
/// the start folder could replace is imported: the folder a caller starts the daemon in
/// (an editor's workspace) is then never on the module search path. Scripts still find the
/// modules beside them, whose folder each scan puts on the path. Otherwise does nothing.
void start_again_on_safe_path();

}  // namespace pellar::engine::daemons::py
