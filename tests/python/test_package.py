"""Every public module imports, every exported name resolves, and classes name their public path."""

import importlib
import inspect
import pkgutil

import pellar_navlet


def public_modules():
    yield pellar_navlet.__name__
    for info in pkgutil.walk_packages(pellar_navlet.__path__, prefix="pellar_navlet."):
        if not info.name.split(".")[-1].startswith("_"):
            yield info.name


# Re-exports of a sibling module's classes that a package's export list names on purpose.
CROSS_EXPORTS = {
    ("pellar_navlet.core.snapshots", "SnapshotStage"),
    ("pellar_navlet.core.snapshots", "SnapshotStatus"),
}


def test_every_export_resolves_and_classes_name_their_public_module():
    problems = []
    for name in public_modules():
        module = importlib.import_module(name)
        for exported in getattr(module, "__all__", []):
            if not hasattr(module, exported):
                problems.append(f"{name}.{exported} is missing")
                continue
            value = getattr(module, exported)
            # A package may re-export the classes of its own modules.
            own = value.__module__ == name if inspect.isclass(value) else True
            if not own and hasattr(module, "__path__"):
                own = value.__module__.startswith(name + ".")
            if not own and (name, exported) not in CROSS_EXPORTS:
                problems.append(f"{name}.{exported} has __module__ {value.__module__}")
    assert problems == []
