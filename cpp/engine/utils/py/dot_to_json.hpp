#pragma once

#include "common/py/nb.hpp"

namespace pellar::engine::utils::py {

/// Writes "dot_to_json.dot" (DOT text) and "dot_to_json.json" (the JSON document of the
/// DOT text read back) into `folder`, printing both paths; in a folder made for the run
/// the files must not exist yet. Answers the two paths.
nb::tuple write_lineage_files(nb::handle dot_text, nb::handle folder, bool fresh_folder);

/// The developer command: `dot_to_json <script.py> [output folder]` scans the script and
/// writes its lineage in both forms, by default into a new private temporary folder.
/// Without a script it writes "Usage: <argv[0]> script.py" to standard error and answers 1.
int dot_to_json_main(nb::handle argv);

}  // namespace pellar::engine::utils::py
