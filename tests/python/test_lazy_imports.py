"""Heavy libraries are imported when first needed: loading the package, starting a scanner and
scanning a pandas script leave the libraries they do not use unimported, and what needs them
still works once they are there."""

import json
import subprocess
import sys
import textwrap

import pandas as pd
import pytest

HEAVY = ("pandas", "pyarrow", "jinja2", "IPython", "polars", "pyspark")


def run(code):
    """The JSON that `code` prints in a fresh interpreter."""
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, check=True)
    return json.loads(result.stdout.splitlines()[-1])


def loaded(names):
    return f"[name for name in {names!r} if name in sys.modules]"


def test_loading_the_native_module_and_the_daemon_imports_no_heavy_library():
    found = run(
        f"""
        import json, sys
        import pellar_navlet._native
        import pellar_navlet.engine.daemons.full.daemon
        print(json.dumps({loaded(HEAVY)}))
        """
    )
    assert found == []


def test_a_pandas_scan_leaves_polars_and_spark_unimported():
    found = run(
        f"""
        import json, sys
        from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
        scanner = DebuggerCodeScanner()
        scanner.scan_code("import pandas as pd\\nraw = pd.DataFrame({{'a': [1, 2]}})\\nclean = raw.dropna()\\n")
        print(json.dumps({loaded(("polars", "pyspark", "jinja2", "IPython"))}))
        """
    )
    assert found == []


def test_a_scanner_made_before_polars_is_imported_captures_the_polars_frames_of_a_script():
    pytest.importorskip("polars")
    # The control: the pandas frame is captured whether or not polars is; the polars frame
    # is captured although no polars kind existed when the scanner was made.
    found = run(
        """
        import json, sys
        from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
        scanner = DebuggerCodeScanner()
        before = "polars" in sys.modules
        result = scanner.scan_code("import pandas as pd\\nimport polars as pl\\n"
                                   "frame = pl.DataFrame({'a': [1, 2]})\\nother = pd.DataFrame({'b': [1]})\\n")
        print(json.dumps([before, sorted({state.state_name + ":" + type(state).__name__ for state in result.values})]))
        """
    )
    assert found == [False, ["frame:PolarsDataFrameState", "other:DataframeState"]]


def test_what_needs_the_libraries_finds_them_when_first_used():
    found = run(
        """
        import json, sys
        from pellar_navlet.engine.daemons.request_handlers import handlers
        shell = handlers.get_ipython()
        ipython_after_lookup = "IPython" in sys.modules
        from pellar_navlet._native.engine.daemons.request_handlers import chat_handler
        rendered = chat_handler.env.from_string("{{ a }}-{{ b }}").render(a=1, b=2)
        try:
            chat_handler.no_such_member
            missing = None
        except AttributeError as error:
            missing = str(error)
        from pellar_navlet.core.metrics.recommender import precision
        try:
            precision([1], [1])
            refused = None
        except TypeError as error:
            refused = str(error)
        print(json.dumps([shell, ipython_after_lookup, rendered, chat_handler.env is chat_handler.env,
                          "no_such_member" in missing, refused]))
        """
    )
    assert found[:5] == [None, False, "1-2", True, True]
    assert found[5] is not None and repr(pd.DataFrame) in found[5]
