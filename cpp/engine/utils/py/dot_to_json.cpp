#include "engine/utils/py/dot_to_json.hpp"

#include "common/errors.hpp"
#include "common/py/console.hpp"
#include "common/py/import_cache.hpp"
#include "common/py/text_codec.hpp"
#include "engine/utils/dot_graph.hpp"
#include "engine/utils/json_lineage.hpp"

namespace pellar::engine::utils::py {
namespace {

using namespace nb::literals;

void write_text(nb::handle path, nb::handle text, bool exclusive) {
  nb::object file = common::py::cached_module("builtins").attr("open")(path, exclusive ? "x" : "w", "encoding"_a = "utf-8");
  nb::object closer = file.attr("__exit__");
  file.attr("__enter__")();
  try {
    file.attr("write")(text);
  } catch (...) {
    closer(nb::none(), nb::none(), nb::none());
    throw;
  }
  closer(nb::none(), nb::none(), nb::none());
}

}  // namespace

nb::tuple write_lineage_files(nb::handle dot_text, nb::handle folder, bool fresh_folder) {
  nb::handle path = common::py::cached_module("os").attr("path");
  nb::object dot_path = path.attr("join")(folder, "dot_to_json.dot");
  nb::object json_path = path.attr("join")(folder, "dot_to_json.json");
  write_text(dot_path, dot_text, fresh_folder);
  common::py::output("Lineage DOT written to " + common::py::text_of(dot_path));
  auto graphs = graph_from_dot_data(common::py::utf8_of(dot_text));
  if (graphs.empty()) throw common::InvalidArgument("the DOT text holds no graph");
  write_text(json_path, common::py::str_from_utf8(generate_json_lineage(graphs.front())), fresh_folder);
  common::py::output("Lineage JSON written to " + common::py::text_of(json_path));
  return nb::make_tuple(dot_path, json_path);
}

int dot_to_json_main(nb::handle argv) {
  nb::list args = argv.is_none() ? nb::list(common::py::cached_module("sys").attr("argv")) : nb::list(argv);
  if (nb::len(args) < 2) {
    nb::object program = nb::len(args) > 0 ? nb::object(args[0]) : nb::object(nb::str("dot_to_json"));
    nb::object stderr_stream = common::py::cached_module("sys").attr("stderr");
    stderr_stream.attr("write")(nb::str("Usage: {} script.py\n").attr("format")(program));
    return 1;
  }
  nb::handle os = common::py::cached_module("os");
  nb::object script = args[1];
  nb::object code = common::py::cached_module("pathlib").attr("Path")(script).attr("read_text")("encoding"_a = "utf-8");
  bool fresh = nb::len(args) < 3;
  nb::object folder = fresh ? common::py::cached_module("tempfile").attr("mkdtemp")("prefix"_a = "dot_to_json-")
                            : os.attr("path").attr("abspath")(args[2]);
  if (!fresh) os.attr("makedirs")(folder, "exist_ok"_a = true);
  nb::object script_folder = os.attr("path").attr("dirname")(script);
  if (nb::len(script_folder) > 0) os.attr("chdir")(script_folder);

  nb::object scanners = common::py::import_module("pellar_navlet.engine.implementations.scanner");
  if (!nb::hasattr(scanners, "DebuggerCodeScanner")) {
    throw common::NotSupported("the code scanner (DebuggerCodeScanner) is not available");
  }
  nb::dict scan_globals;
  scan_globals["__file__"] = script;
  nb::object result = scanners.attr("DebuggerCodeScanner")().attr("scan_code")(code, scan_globals);
  write_lineage_files(result.attr("create_full_lineage_graph")("dot"), folder, fresh);
  return 0;
}

}  // namespace pellar::engine::utils::py
