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
