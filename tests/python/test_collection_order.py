"""The order in which a parallel run hands out the modules: the long modules it names are modules."""

import pathlib

ROOT = pathlib.Path(__file__).parent


def test_every_module_named_to_go_out_first_is_a_test_module(request):
    conftest = request.config.pluginmanager.get_plugin(str(ROOT / "conftest.py"))
    named = conftest.LONG_MODULES
    missing = [name for name in named if not (ROOT / name).is_file()]
    assert named and not missing, f"not a test module: {missing}"
    assert len(set(named)) == len(named)
