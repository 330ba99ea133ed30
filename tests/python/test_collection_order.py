"""The collection of a parallel run: the long modules it hands out first are modules, every test of
the Spark session is marked as one, and no module it imports pulls in a slow reference library."""

import ast
import pathlib

import pytest

ROOT = pathlib.Path(__file__).parent


def test_every_module_named_to_go_out_first_is_a_test_module(request):
    conftest = request.config.pluginmanager.get_plugin(str(ROOT / "conftest.py"))
    for named in (conftest.LONG_MODULES, conftest.FIRST_MODULES):
        missing = [name for name in named if not (ROOT / name).is_file()]
        assert named and not missing, f"not a test module: {missing}"
        assert len(set(named)) == len(named)
    assert not set(conftest.FIRST_MODULES) & set(conftest.LONG_MODULES)


def test_every_test_that_asks_for_the_spark_session_carries_the_spark_mark(request):
    # A run that leaves the Spark tests out (`-m "not spark"`) starts no JVM; the session may
    # come through another fixture of the module.
    unmarked = sorted({item.nodeid.split("::")[0] for item in request.session.items
                       if "spark" in getattr(item, "fixturenames", ()) and item.get_closest_marker("spark") is None})
    assert not unmarked, f"asks for the Spark session without the spark mark: {unmarked}"


# Reference libraries that take seconds to import: every worker of a parallel run collects the
# whole suite before its first test, so a test module names them inside its tests or fixtures.
IMPORTED_WHERE_USED = ("statsmodels", "great_expectations")


def imports_run_at_collection(tree):
    """The module names that the statements run at a module's import (its top level, the bodies
    of its classes, branches and `with`/`try` blocks, but no function) import, `importorskip`
    calls among them."""
    names, pending = [], list(tree.body)
    while pending:
        node = pending.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            continue
        if isinstance(node, ast.Import):
            names += [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module and not node.level:
            names.append(node.module)
        elif (isinstance(node, ast.Call) and getattr(node.func, "attr", None) == "importorskip" and node.args
              and isinstance(node.args[0], ast.Constant)):
            names.append(node.args[0].value)
        pending += ast.iter_child_nodes(node)
    return names


def test_no_module_the_collection_imports_imports_a_slow_reference_library():
    found = {}
    for path in sorted(ROOT.rglob("*.py")):
        heavy = [name for name in imports_run_at_collection(ast.parse(path.read_text(), str(path)))
                 if name.split(".")[0] in IMPORTED_WHERE_USED]
        if heavy:
            found[str(path.relative_to(ROOT))] = heavy
    assert not found, f"imported at the collection: {found}"


@pytest.mark.parametrize("source, imported", [
    ("import statsmodels.api as sm\n", ["statsmodels.api"]),
    ("from statsmodels.stats import proportion\n", ["statsmodels.stats"]),
    ("sm = pytest.importorskip('statsmodels.api')\n", ["statsmodels.api"]),
    ("try:\n    import great_expectations\nexcept ImportError:\n    pass\n", ["great_expectations"]),
    ("class Case:\n    from statsmodels import api\n", ["statsmodels"]),
    ("def test():\n    from statsmodels.stats import proportion\n", []),
    ("@pytest.fixture\ndef table():\n    return pytest.importorskip('statsmodels.api')\n", []),
    ("from .helpers import statsmodels_case\n", []),
])
def test_the_imports_run_at_collection_are_read_from_the_statements_outside_functions(source, imported):
    assert imports_run_at_collection(ast.parse(source)) == imported
