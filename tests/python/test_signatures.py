"""Every public callable of the package answers `inspect.signature`, and native signatures say what nanobind binds."""

import importlib
import inspect
import pkgutil
import types
import typing

import pytest

import pellar_navlet


def public_modules():
    yield pellar_navlet.__name__
    for info in pkgutil.walk_packages(pellar_navlet.__path__, prefix="pellar_navlet."):
        if not any(part.startswith("_") for part in info.name.split(".")[1:]):
            yield info.name


def public_callables():
    """(dotted name, object) for each public function, class and class member of the package."""
    seen = set()
    for module_name in public_modules():
        module = importlib.import_module(module_name)
        names = getattr(module, "__all__", None)
        if names is None:
            names = [n for n in vars(module) if not n.startswith("_")]
        for name in names:
            value = getattr(module, name, None)
            if inspect.ismodule(value) or not callable(value) or id(value) in seen:
                continue
            # Type aliases, typed dicts and new types describe values; Python gives them no signature.
            if isinstance(value, (types.GenericAlias, typing.NewType)) or typing.is_typeddict(value):
                continue
            seen.add(id(value))
            yield f"{module_name}.{name}", value
            if not inspect.isclass(value):
                continue
            for member_name in dir(value):
                if member_name.startswith("_"):
                    continue
                owner = next((base for base in value.__mro__ if member_name in vars(base)), None)
                # Members a class inherits from Python's own types (str, dict, exceptions) are theirs.
                if owner is None or not owner.__module__.startswith("pellar_navlet"):
                    continue
                member = vars(owner)[member_name]
                if isinstance(member, (staticmethod, classmethod)):
                    member = getattr(value, member_name)
                if isinstance(member, property) or not callable(member) or inspect.isclass(member):
                    continue
                yield f"{module_name}.{name}.{member_name}", member


def test_every_public_callable_has_a_signature():
    failures = []
    count = 0
    for name, value in public_callables():
        count += 1
        try:
            inspect.signature(value)
        except (TypeError, ValueError) as error:
            failures.append(f"{name}: {error}")
    assert count > 1000, "the walk found too few callables to be the whole package"
    assert not failures, f"{len(failures)} of {count} callables have no signature:\n" + "\n".join(failures)


def native_function_of(value):
    """The native function a public callable calls first (a class: its constructor), or None."""
    function = value.__init__ if inspect.isclass(value) else value
    function = getattr(function, "__func__", function)
    return function if hasattr(function, "__nb_signature__") else None


def test_every_native_callable_names_a_misspelt_keyword_with_the_ones_it_takes():
    # Called with a keyword no declaration takes, a native function is refused before any of its
    # work starts (an unbound method, or a constructor called as `__init__`, without an instance).
    failures = []
    checked = 0
    for name, value in public_callables():
        function = native_function_of(value)
        if function is None:
            continue
        # A declaration that takes any keyword answers for its keywords itself.
        if any("**" in overload[0] for overload in function.__nb_signature__):
            continue
        parameters = inspect.signature(function).parameters.values()
        by_keyword = (inspect.Parameter.POSITIONAL_OR_KEYWORD, inspect.Parameter.KEYWORD_ONLY)
        options = sorted({p.name for p in parameters if p.kind in by_keyword and p.name not in ("self", "cls")})
        called = function.__name__
        if called in ("__init__", "__new__"):
            # A constructor made outside its class knows no class to be named by.
            called = function.__qualname__.split(".")[-2] if function.__qualname__ else called
        expected = (f"{called}() got an unexpected keyword argument 'misspelt'; the options that exist are: "
                    + (", ".join(f"'{option}'" for option in options) or "none") + ".")
        if len(function.__nb_signature__) > 1:
            # Differing overloads: the options are all of theirs, which the signature shows as
            # any arguments.
            expected = expected[:expected.index("; ") + 2]
        checked += 1
        try:
            function(misspelt=1)
            said = "(no error)"
        except TypeError as error:
            said = str(error)
        if not said.startswith(expected) if expected.endswith("; ") else said != expected:
            failures.append(f"{name}: {said.splitlines()[0] if said else said!r}")
    assert checked > 500, "the walk found too few native callables to be the whole package"
    assert not failures, f"{len(failures)} of {checked} native callables:\n" + "\n".join(failures)


class TestNativeSignatures:
    def test_an_exception_takes_its_arguments_as_python_exceptions_do(self):
        from pellar_navlet.core.datasets.builders.simple_dataset_builder import DatasetError

        parameters = inspect.signature(DatasetError).parameters
        assert [p.kind for p in parameters.values()] == [inspect.Parameter.VAR_POSITIONAL]
        assert not DatasetError.__doc__.startswith("DatasetError(")

        class Narrower(DatasetError):
            def __init__(self, column):
                super().__init__(f"bad column {column}")

        assert list(inspect.signature(Narrower).parameters) == ["column"]

    def test_a_python_subclass_answers_from_its_own_constructor(self):
        from pellar_navlet.core.projects import Project

        class Named(Project):
            def __init__(self, label, *, extra=1):
                super().__init__(label)

        assert list(inspect.signature(Named).parameters) == ["label", "extra"]

    def test_a_function_names_its_parameters_defaults_and_annotations(self):
        from pellar_navlet.core.projects import open as open_project

        signature = inspect.signature(open_project)
        assert list(signature.parameters) == ["name", "create_if_missing"]
        create = signature.parameters["create_if_missing"]
        assert create.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert create.default is True
        assert signature.parameters["name"].default is inspect.Parameter.empty
        assert "Project" in str(signature.return_annotation)

    def test_a_class_answers_from_its_constructor_without_self(self):
        from pellar_navlet.core.projects import Project

        parameters = inspect.signature(Project).parameters
        assert "self" not in parameters
        assert "name" in parameters

    def test_a_method_keeps_self_and_a_bound_method_drops_it(self, tmp_path):
        from pellar_navlet.core.projects import Project

        unbound = inspect.signature(Project.update_kpis)
        assert next(iter(unbound.parameters)) == "self"
        project = Project("signatures")
        bound = inspect.signature(project.update_kpis)
        assert list(bound.parameters) == list(unbound.parameters)[1:]
        # The signature binds the arguments that the call itself accepts.
        bound.bind(nr_pipelines_run=3)
        with pytest.raises(TypeError):
            bound.bind(no_such_argument=1)

    def test_a_signature_binds_as_the_function_does(self):
        from pellar_navlet.core.projects import open as open_project

        signature = inspect.signature(open_project)
        assert signature.bind("p").arguments == {"name": "p"}
        with pytest.raises(TypeError):
            signature.bind()
        with pytest.raises(TypeError):
            signature.bind("p", True, "extra")
