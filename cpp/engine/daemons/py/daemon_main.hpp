#pragma once

namespace pellar::engine::daemons::py {

/// The daemon's entry: loads the `.env` file, reads the port options, waits for the
/// extension to subscribe, then serves requests until "exit".
void main();

}  // namespace pellar::engine::daemons::py
