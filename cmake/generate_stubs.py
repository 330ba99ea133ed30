"""Writes the package's type stubs into a staged copy of it, with nanobind's stub generator.

Usage: generate_stubs.py ROOT, where ROOT/pellar_navlet is a copy of python/pellar_navlet
holding the built extension module. Bound classes carry their public module paths, so
their stubs are written beside the public re-export modules (ROOT/pellar_navlet/**/*.pyi),
and the extension's own tree (ROOT/pellar_navlet/_native/**/*.pyi) names them from there.
Writes ROOT/pellar_navlet/py.typed last, so that it marks a complete set.

The generator imports every public module, so the interpreter that runs it needs the
package's run-time dependencies: an isolated build gets them from pyproject.toml's
build-system.requires. An optional extra it lacks is stood in for by empty modules (see
`StandIns`). When the package does not import, no stubs are written and the build fails.
"""

import builtins
import enum
import fcntl
import importlib
import importlib.util
import inspect
import os
import pkgutil
import re
import sys
import tomllib
import types
import typing
from pathlib import Path

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def public_modules(package):
    def fail(name):
        raise  # the import error of the package `name`, which the walk is handling

    yield package.__name__
    for info in pkgutil.walk_packages(package.__path__, prefix=package.__name__ + ".", onerror=fail):
        if not info.name.startswith(package.__name__ + "._native"):
            yield info.name


def optional_modules():
    """The top-level modules of the optional extras' distributions (each named after its module)."""
    with PYPROJECT.open("rb") as file:
        extras = tomllib.load(file)["project"].get("optional-dependencies", {})
    return {re.match(r"[A-Za-z0-9_.-]+", requirement).group(0).replace("-", "_").lower()
            for requirements in extras.values() for requirement in requirements}


class StandIns:
    """An import finder, last on `sys.meta_path`, that answers the names of `self.names` (and
    their submodules) with empty modules. A public module that needs an optional extra imports
    its top-level module only to refuse loading without it (`import pyspark.sql`), and
    re-exports native names, which import without it: over a stand-in its stubs are the same."""

    def __init__(self):
        self.names = set()

    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] not in self.names:
            return None
        return importlib.util.spec_from_loader(name, self, is_package=True)

    def create_module(self, spec):
        return None

    def exec_module(self, module):
        # Names read from a stand-in (the classes a loader registers handlers for) are empty
        # classes of their own; the stubs never name them (`check_no_stand_ins`).
        def stand_in(name):
            if name.startswith("__"):
                raise AttributeError(name)
            value = type(name, (), {"__module__": module.__name__})
            setattr(module, name, value)
            return value

        module.__getattr__ = stand_in


def import_public_modules(stand_ins):
    """The names of the package's public modules, each imported. A module whose import stops
    at a missing optional extra is imported again over stand-ins for it (`StandIns`); any
    other import error fails with what the build environment lacks."""
    optional = optional_modules()
    while True:
        try:
            package = importlib.import_module("pellar_navlet")
            names = list(public_modules(package))
            for name in names:
                importlib.import_module(name)
            return package, names
        except ModuleNotFoundError as error:
            missing = (error.name or "").partition(".")[0]
            if missing not in optional or missing in stand_ins.names:
                raise SystemExit(not_importable(error)) from error
            print(f"generate_stubs: {missing} (an optional extra) is not installed; its modules are stood in for")
            stand_ins.names.add(missing)
        except ImportError as error:
            raise SystemExit(not_importable(error)) from error


def not_importable(error):
    causes = []
    while error is not None and len(causes) < 5:
        causes.append(str(error).rstrip("."))
        error = error.__cause__ or error.__context__
    return (f"generate_stubs: the package does not import in the build environment ({': '.join(causes)}), so its "
            "type stubs cannot be written. The stub generator imports the package: an isolated build "
            "installs pyproject.toml's build-system.requires, which must list every run-time dependency "
            "(the project's dependencies); a build without isolation needs them installed.")


def check_no_stand_ins(folder, stand_ins):
    """Fails when a stub names a module that was stood in for: it would describe the stand-in."""
    named = []
    for stub in sorted(folder.rglob("*.pyi")):
        for line in stub.read_text(encoding="utf-8").split("\n"):
            words = line.split()
            if len(words) > 1 and words[0] in ("import", "from") and words[1].partition(".")[0] in stand_ins.names:
                named.append(f"{stub.relative_to(folder)}: {line.strip()}")
    if named:
        raise SystemExit("generate_stubs: stubs name modules of a missing optional extra, which were stood in for "
                         "by empty modules; install the extra in the build environment:\n  " + "\n  ".join(named))


def annotation_text(annotation):
    """A field type of a typed dictionary or record: builtins by name, optional ones as `X | None`,
    tuples, lists, sets and dictionaries of those by their builtin generic names."""
    if annotation is type(None) or annotation is None:
        return "None"
    origin = typing.get_origin(annotation)
    if origin is typing.Union:
        return " | ".join(annotation_text(member) for member in typing.get_args(annotation))
    if origin in (tuple, list, set, frozenset, dict) and typing.get_args(annotation):
        return f"{origin.__name__}[{', '.join(annotation_text(a) for a in typing.get_args(annotation))}]"
    if isinstance(annotation, type) and annotation.__module__ == "builtins":
        return annotation.__name__
    return "object"


def record_patterns(name, cls, signature):
    """A record class's constructor and fields with the types its field table declares."""
    lines = []
    parameters = []
    for parameter in signature.parameters.values():
        default = "" if parameter.default is inspect.Parameter.empty else " = ..."
        parameters.append(f"{parameter.name}: {annotation_text(parameter.annotation)}{default}")
    lines += [query(name, cls.__name__, "__init__"),
              f"    def __init__(self, {', '.join(parameters)}) -> None: ...", ""]
    for parameter in signature.parameters.values():
        field = vars(cls).get(parameter.name)
        if isinstance(field, property):
            text = annotation_text(parameter.annotation)
            lines += [query(name, cls.__name__, parameter.name), "    @property",
                      f"    def {parameter.name}(self) -> {text}: ..."]
            if field.fset is not None:
                lines += ["", f"    @{parameter.name}.setter", f"    def {parameter.name}(self, value: {text}) -> None: ..."]
            lines.append("")
    return lines


def query(module_name, *names):
    return "^" + re.escape(".".join((module_name, *names))) + "$:"


def type_var_text(variable):
    arguments = [repr(variable.__name__)]
    if variable.__bound__ is not None:
        arguments.append(f"bound={annotation_text(variable.__bound__)}")
    for flag in ("covariant", "contravariant"):
        if getattr(variable, f"__{flag}__"):
            arguments.append(f"{flag}=True")
    return f"{variable.__name__} = TypeVar({', '.join(arguments)})"


def is_function(value):
    return inspect.isroutine(value) or type(value).__name__ in ("nb_func", "nb_method")


def class_patterns(name, cls):
    """Typed dictionaries in full; members with quoted values for enumerations whose values are all text
    (str-mixin or plain); properties whose getter is not a function, as plain read-only properties; wrapped
    methods as methods."""
    lines = []
    if typing.is_typeddict(cls):
        lines += [query(name, cls.__name__), "    \\from typing import TypedDict"]
        lines.append(f"    class {cls.__name__}(TypedDict, total={cls.__total__}):")
        if cls.__doc__:
            lines.append(f'        """{cls.__doc__}"""')
        for field, annotation in cls.__annotations__.items():
            lines.append(f"        {field}: {annotation_text(annotation)}")
        return lines + [""]
    if issubclass(cls, enum.Enum) and all(isinstance(member.value, str) for member in cls):
        for member in cls:
            lines += [query(name, cls.__name__, member.name), f"    {member.name} = {member.value!r}", ""]
        return lines
    typed_fields = set()
    if "__dataclass_fields__" in vars(cls) and "__init__" in vars(cls):
        # A record's constructor is annotated with its fields' types (not nanobind's `object`).
        record_signature = inspect.signature(cls)
        lines += record_patterns(name, cls, record_signature)
        typed_fields = set(record_signature.parameters)
    for attribute, value in vars(cls).items():
        if attribute in typed_fields:
            continue
        if isinstance(value, property) and not is_function(value.fget):
            lines += [query(name, cls.__name__, attribute), "    @property", f"    def {attribute}(self) -> object: ..."]
            lines.append("")
        elif is_wrapped_method(value):
            lines += wrapped_method_patterns(name, cls, attribute, value)
        elif isinstance(value, (classmethod, staticmethod)) and misnamed(value.__func__):
            # A wrapper that takes on the wrapped function's module and name, which the
            # generator would import from there.
            kind = type(value).__name__
            first = ["cls"] if kind == "classmethod" else []
            lines += [query(name, cls.__name__, attribute), f"    @{kind}"]
            lines += [f"    def {attribute}({parameters_text(value.__func__, first)}) -> object: ...", ""]
    return lines


def is_wrapped_method(value):
    """A callable object that a class holds as a method: a descriptor with a signature of its own
    (the operations that take the options their caller left out from the configuration)."""
    plain = inspect.isfunction(value) or inspect.isbuiltin(value) or type(value).__name__ in ("nb_func", "nb_method")
    return (not plain and not isinstance(value, (type, property, classmethod, staticmethod))
            and hasattr(type(value), "__get__")
            and isinstance(getattr(value, "__signature__", None), inspect.Signature))


def wrapped_method_patterns(module_name, cls, attribute, value):
    """A wrapped method as users call it, with its signature and its result's annotation (a
    qualified name), where the generator would write the wrapper's type."""
    lines = [query(module_name, cls.__name__, attribute)]
    annotation = value.__signature__.return_annotation
    returned = "object"
    if isinstance(annotation, str) and "." in annotation:
        home, _, returned = annotation.rpartition(".")
        if home != module_name:
            lines.append(f"    \\from {home} import {returned}")
    parameters = parameters_text(value, ['self'])
    if re.search(r"\bSequence\[", parameters):
        lines.append("    \\from collections.abc import Sequence")
    lines.append(f"    def {attribute}({parameters}) -> {returned}:")
    doc = value.__doc__
    if isinstance(doc, str) and doc and '"""' not in doc and "\\" not in doc:
        lines.append(f'        """{doc}"""')
    else:
        lines.append("        ...")
    return lines + [""]


def parameter_annotation(parameter):
    """A parameter's annotation as a stub writes it: a text of builtin types (`float | None`)
    as given, sequences of them as `Sequence[...]` (imported by the caller), anything else as
    `object`."""
    annotation = parameter.annotation
    if isinstance(annotation, str):
        annotation = annotation.replace("collections.abc.Sequence[", "Sequence[")
    if isinstance(annotation, str) and re.fullmatch(r"[A-Za-z_\[\], |]+", annotation) and all(
            word in ("None", "Sequence") or isinstance(getattr(builtins, word, None), type)
            for word in re.findall(r"[A-Za-z_]+", annotation)) and (
            "Sequence" not in annotation or re.fullmatch(r"Sequence\[\w+\]( \| None)?", annotation)):
        return annotation
    return "object"


def parameters_text(function, first):
    """The parameters of `function` as a stub writes them (every default as `...`), or
    `*args, **kwargs` when it has no signature to read."""
    try:
        signature = inspect.signature(function)
    except (TypeError, ValueError):
        return ", ".join(first + ["*args", "**kwargs"])
    parts = list(first)
    kinds = inspect.Parameter
    starred = False
    parameters = list(signature.parameters.values())
    if first and parameters and parameters[0].name == first[0]:
        # The wrapped function names the class itself; the stub names it once.
        signature = signature.replace(parameters=parameters[1:])
    for parameter in signature.parameters.values():
        if parameter.kind == kinds.KEYWORD_ONLY and not starred:
            parts.append("*")
            starred = True
        if parameter.kind == kinds.VAR_POSITIONAL:
            parts.append(f"*{parameter.name}")
            starred = True
        elif parameter.kind == kinds.VAR_KEYWORD:
            parts.append(f"**{parameter.name}")
        else:
            default = "" if parameter.default is kinds.empty else " = ..."
            parts.append(f"{parameter.name}: {parameter_annotation(parameter)}{default}")
        if parameter.kind == kinds.POSITIONAL_ONLY and (
                len(signature.parameters) == list(signature.parameters).index(parameter.name) + 1 or
                list(signature.parameters.values())[list(signature.parameters).index(parameter.name) + 1].kind
                != kinds.POSITIONAL_ONLY):
            parts.append("/")
    return ", ".join(parts)


def misnamed(function):
    """True for a callable whose `__module__` and `__name__` do not lead back to it."""
    module = getattr(function, "__module__", None)
    if not module or not module.startswith("pellar_navlet"):
        return False
    try:
        home = importlib.import_module(module)
    except ImportError:
        return True
    return getattr(home, getattr(function, "__name__", ""), None) is not function


def new_type_patterns():
    """Distinct types made with `typing.NewType`, which the generator writes as `X: NewType = ...`,
    in every module that holds one (the public module and the native one it is bound in)."""
    lines = []
    for name, module in list(sys.modules.items()):
        if not name.startswith("pellar_navlet") or module is None:
            continue
        for attribute, value in list(vars(module).items()):
            if isinstance(value, typing.NewType):
                lines += [query(name, attribute), "    \\from typing import NewType"]
                lines += [f"    {attribute} = NewType({value.__name__!r}, {annotation_text(value.__supertype__)})", ""]
    return lines


def patterns_for(module_names):
    """Pattern-file entries for what the generator renders wrongly or not at all, and the
    type variables of generic classes, which it does not write."""
    # The capsule that releases the import cache is no part of the interface.
    lines = [query("pellar_navlet._native", "_import_cache"), ""] + new_type_patterns()
    for name in module_names:
        module = importlib.import_module(name)
        type_vars = {}
        for value in vars(module).values():
            if isinstance(value, typing.TypeVar):
                type_vars[value.__name__] = value
            if not isinstance(value, type) or value.__module__ != name:
                continue
            lines += class_patterns(name, value)
            for variable in getattr(value, "__parameters__", ()):
                if isinstance(variable, typing.TypeVar):
                    type_vars[variable.__name__] = variable
        if type_vars:
            lines += [query(name, "__prefix__"), "    \\from typing import TypeVar"]
            lines += [f"    {type_var_text(variable)}" for variable in type_vars.values()]
            lines.append("")
    return lines


def home_unexported_classes():
    """Classes whose `__module__` names a public module that does not export them are
    described where they are bound instead, so that no stub imports a missing name."""
    moved = []
    for name, module in list(sys.modules.items()):
        if not name.startswith("pellar_navlet._native") or module is None:
            continue
        for attribute, value in list(vars(module).items()):
            home = getattr(value, "__module__", None) if isinstance(value, type) else None
            if not home or not home.startswith("pellar_navlet.") or home.startswith("pellar_navlet._native"):
                continue
            if not hasattr(importlib.import_module(home), value.__qualname__.split(".")[0]):
                value.__module__ = name
                moved.append(f"{home}.{attribute}")
    for text in moved:
        print(f"generate_stubs: {text} is not exported there; described in the native module")


def wait_for_dependencies():
    """scripts/setup.sh installs the run-time dependencies while the native code compiles, and
    holds the lock that PELLAR_INSTALL_LOCK names until they are all in place: the package is
    imported only after that (a half-installed library would fail the import)."""
    lock = os.environ.get("PELLAR_INSTALL_LOCK")
    if not lock:
        return
    with open(lock, "a") as file:
        fcntl.flock(file, fcntl.LOCK_SH)


def main(root):
    root = Path(root).resolve()
    wait_for_dependencies()
    sys.path.insert(0, str(root))
    from nanobind import stubgen

    # A class whose instances document themselves (a `__doc__` property, as a wrapped
    # callable has) has no text for its class docstring; the generator expects one.
    put_docstr = stubgen.StubGen.put_docstr
    stubgen.StubGen.put_docstr = lambda self, docstr: put_docstr(self, docstr) if isinstance(docstr, str) else None
    # The interpreter's own types that `builtins` does not name (frames, code objects ...)
    # would be written by their bare names, which no stub binds; `types` names them.
    for attribute, value in vars(types).items():
        if (isinstance(value, type) and value.__module__ == "builtins" and value is not type(None)
                and not hasattr(builtins, value.__name__)):
            stubgen.TYPES_TYPES.setdefault(value, attribute)

    stand_ins = StandIns()
    sys.meta_path.append(stand_ins)
    package, names = import_public_modules(stand_ins)
    if Path(package.__file__).resolve().parent != root / "pellar_navlet":
        raise SystemExit(f"generate_stubs: imported pellar_navlet from {package.__file__}, not from {root}")
    marker = root / "pellar_navlet" / "py.typed"
    marker.unlink(missing_ok=True)
    home_unexported_classes()

    patterns = root / "stub_patterns.txt"
    patterns.write_text("\n".join(patterns_for(names)) + "\n", encoding="utf-8")

    common = ["-q", "-P", "-p", str(patterns), "-i", str(root)]
    modules = [argument for name in names for argument in ("-m", name)]
    stubgen.main(common + modules)
    stubgen.main(common + ["-r", "-m", "pellar_navlet._native", "-O", str(root / "pellar_navlet")])
    drop_sibling_imports(root / "pellar_navlet")
    drop_unused_imports(root / "pellar_navlet")
    check_no_stand_ins(root / "pellar_navlet", stand_ins)
    marker.touch()


def drop_unused_imports(folder):
    """The generator imports the modules of the objects a registry holds (the Spark plug-in
    registers handlers under PySpark's frame classes) even where the stub writes the registry
    as `dict = ...`; an `import a.b` whose module the stub names nowhere else is dropped, so a
    core stub does not import an optional extra."""
    for stub in folder.rglob("*.pyi"):
        text = stub.read_text(encoding="utf-8")
        lines = text.split("\n")
        body = "\n".join(line for line in lines if not line.startswith("import "))
        kept = [line for line in lines
                if not (line.startswith("import ") and " as " not in line and "," not in line
                        and re.search(r"(?<![\w.])" + re.escape(line.split()[1]) + r"\.", body) is None)]
        if len(kept) != len(lines):
            stub.write_text("\n".join(kept), encoding="utf-8")


def drop_sibling_imports(folder):
    """The generator writes `import x` for an alias that names a class of the sibling module
    `x` (`x.Measure`), as if `x` were a top-level module; the stub binds `x` already through
    its relative import, so the absolute one is dropped."""
    for stub in folder.rglob("*.pyi"):
        text = stub.read_text(encoding="utf-8")
        lines = text.split("\n")
        relative = set()
        for line in lines:
            if line.startswith("from . import "):
                relative.update(part.split(" as ")[-1].strip() for part in line[len("from . import "):].split(","))
        kept = [line for line in lines
                if not (line.startswith("import ") and line[len("import "):].strip() in relative)]
        if len(kept) != len(lines):
            stub.write_text("\n".join(kept), encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1])
