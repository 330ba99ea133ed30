"""The installed type stubs: one per module, marked by py.typed, parsable, and naming only what exists."""

import ast
import builtins
import importlib
import os
import pathlib
import pkgutil
import subprocess
import sys

import pellar_navlet

PACKAGE = pathlib.Path(pellar_navlet.__file__).parent
REFERENCES = pathlib.Path(__file__).parent


def stub_files():
    return sorted(PACKAGE.rglob("*.pyi"))


def module_name(stub):
    parts = stub.relative_to(PACKAGE.parent).with_suffix("").parts
    return ".".join(parts[:-1] if parts[-1] == "__init__" else parts)


def bound_names(tree):
    """Names a stub binds anywhere (stubs may name a class before it is defined)."""
    names = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            names.add(node.name)
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            names.update((alias.asname or alias.name).split(".")[0] for alias in node.names)
        elif isinstance(node, ast.Name) and isinstance(node.ctx, ast.Store):
            names.add(node.id)
        elif isinstance(node, ast.arg):
            names.add(node.arg)
    return names


def is_type_variable(node):
    call = getattr(node, "value", None)
    return isinstance(call, ast.Call) and getattr(call.func, "id", None) == "TypeVar"


def definitions(body):
    """(name, node) for each class, function and assignment of a module or class body."""
    for node in body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            yield node.name, node
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            yield node.target.id, node
        elif isinstance(node, ast.Assign):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    yield target.id, node


def imported_from(node, stub):
    if node.level == 0:
        return node.module
    name = module_name(stub)
    base = name if stub.name == "__init__.pyi" else name.rpartition(".")[0]
    for _ in range(node.level - 1):
        base = base.rpartition(".")[0]
    return f"{base}.{node.module}" if node.module else base


def stub_problems(stub):
    try:
        tree = ast.parse(stub.read_text(encoding="utf-8"), str(stub))
    except SyntaxError as error:
        return [f"{stub}: {error}"]
    name = module_name(stub)
    module = importlib.import_module(name)
    problems = []
    for imported in (n for n in tree.body if isinstance(n, (ast.Import, ast.ImportFrom))):
        if isinstance(imported, ast.Import):
            for alias in imported.names:
                importlib.import_module(alias.name)
            continue
        source = importlib.import_module(imported_from(imported, stub))
        for alias in imported.names:
            if not hasattr(source, alias.name):
                importlib.import_module(f"{source.__name__}.{alias.name}")
    for member, node in definitions(tree.body):
        if is_type_variable(node):
            continue
        if not hasattr(module, member):
            problems.append(f"{name}.{member} is in the stub only")
        elif isinstance(node, ast.ClassDef):
            cls = getattr(module, member)
            fields = getattr(cls, "__annotations__", {})  # a typed dictionary's keys
            for attribute, _ in definitions(node.body):
                if not hasattr(cls, attribute) and attribute not in fields:
                    problems.append(f"{name}.{member}.{attribute} is in the stub only")
    known = bound_names(tree) | set(dir(builtins))
    for node in ast.walk(tree):
        if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and node.id not in known:
            problems.append(f"{stub.relative_to(PACKAGE)}:{node.lineno} names {node.id}, which it never binds")
    return problems


def test_the_package_is_marked_as_typed():
    assert (PACKAGE / "py.typed").is_file()


def test_every_module_has_a_stub():
    modules = [pellar_navlet.__name__]
    modules += [info.name for info in pkgutil.walk_packages(pellar_navlet.__path__, prefix="pellar_navlet.")]
    assert "pellar_navlet._native" in modules
    stubs = {module_name(stub) for stub in stub_files()}
    assert [name for name in modules if name not in stubs] == []


def test_every_stub_parses_and_names_what_exists():
    problems = [problem for stub in stub_files() for problem in stub_problems(stub)]
    assert problems == []


def test_the_rca_result_stub_matches_its_reference():
    reference = REFERENCES / "engine" / "entities" / "results" / "rca_result.pyi.ref"
    stub = PACKAGE / "engine" / "entities" / "results" / "rca_result.pyi"
    assert stub.read_text(encoding="utf-8") == reference.read_text(encoding="utf-8")


def test_a_type_checker_reads_the_builders_signatures(tmp_path):
    """A user's script type-checks against the stubs: good calls pass, a misspelt argument is named."""
    script = tmp_path / "user_script.py"
    script.write_text(
        "import pandas as pd\n"
        "from pellar_navlet.core.biasparams import BiasParams\n"
        "from pellar_navlet.core.datasets import BiasDatasetBuilder, SimpleDatasetBuilder\n"
        "frame = pd.DataFrame({'age': [30, 40], 'city': ['Paris', 'Rome'], 'y': [0, 1]})\n"
        "simple = SimpleDatasetBuilder.dataset(features=frame, label='y', random_seed=3)\n"
        "params = BiasDatasetBuilder.bias_params(protected='city', privileged='Paris')\n"
        "bias = BiasDatasetBuilder.dataset(features=frame, label='y', bias_params=params)\n"
        "split = SimpleDatasetBuilder.datasets(training_features=frame, label='y')\n"
        "wrong = SimpleDatasetBuilder.dataset(features=frame, lable='y')\n")
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--ignore-missing-imports", "--no-incremental", "--cache-dir", os.devnull,
         str(script)], capture_output=True, text=True, timeout=300)
    errors = [line for line in result.stdout.splitlines() if ": error:" in line]
    assert len(errors) == 1, result.stdout
    assert 'user_script.py:9: error: Unexpected keyword argument "lable" for "dataset"' in errors[0]
