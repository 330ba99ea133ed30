"""The engine's public names at their module paths, and what each does on real frames, scans and requests."""

import ast
import asyncio
import contextvars
import ctypes
import ctypes.util
import importlib
import os
import sys
import threading
import types

import pandas as pd
import pytest

from pellar_navlet.engine.daemons.request_handlers.handlers import handle_code_assessment, handle_run_dsa
from pellar_navlet.engine.implementations.scanner import DebuggerCodeScanner
from pellar_navlet.engine.implementations.scanner.ast_parser import AstParser
from pellar_navlet.engine.implementations.scanner.frame_utils import FrameUtils

HANDLERS = "pellar_navlet.engine.daemons.request_handlers.handlers"
PACKAGE = "pellar_navlet.engine.daemons.request_handlers"
TRACER = "pellar_navlet.engine.implementations.scanner.tracer_scanner"
AST_PARSER = "pellar_navlet.engine.implementations.scanner.ast_parser"
FRAME_UTILS = "pellar_navlet.engine.implementations.scanner.frame_utils"

PACKAGE_HANDLERS = [
    "handle_code_assessment", "handle_run_dsa", "handle_run_llm_chat", "handle_run_rca", "handle_run_test",
    "handle_scan", "handle_scan_cell", "handle_support_info", "handle_update_llm_config", "handle_authenticate",
    "handle_get_authentication_status", "handle_logout",
]


@pytest.mark.parametrize("module_name, path", [
    (HANDLERS, "DSAAgentNotFoundError"),
    (HANDLERS, "handle_code_assessment"),
    (HANDLERS, "handle_run_dsa"),
    *[(PACKAGE, name) for name in PACKAGE_HANDLERS],
    (TRACER, "UnabletoGetSourceError"),
    (TRACER, "TracerFuncType"),
    (TRACER, "TracerScannerImplementation.user_functions"),
    (TRACER, "TracerScannerImplementation.return_tuple_var"),
    (TRACER, "TracerScannerImplementation.trace_call"),
    (TRACER, "TracerScannerImplementation.trace_return"),
    (TRACER, "TracerScannerImplementation.trace_line"),
    (AST_PARSER, "AstParser.NODE_TYPES_TO_CAPTURE"),
    (FRAME_UTILS, "FrameUtils.canonic"),
    (FRAME_UTILS, "FrameUtils.get_filename_from_frame"),
    (FRAME_UTILS, "FrameUtils.get_code_source"),
    (FRAME_UTILS, "FrameUtils.create_hash_from_frame"),
])
def test_the_name_is_public_at_its_module_path(module_name, path):
    module = importlib.import_module(module_name)
    head, *rest = path.split(".")
    value = getattr(module, head)
    for part in rest:
        value = getattr(value, part)
    assert head in module.__all__


def test_the_package_exports_the_twelve_handlers_in_order_and_they_are_the_handlers_modules_own():
    package = importlib.import_module(PACKAGE)
    assert package.__all__ == PACKAGE_HANDLERS
    chat = importlib.import_module(PACKAGE + ".chat_handler")
    handlers = importlib.import_module(HANDLERS)
    for name in PACKAGE_HANDLERS:
        assert getattr(package, name) is getattr(chat if name == "handle_run_llm_chat" else handlers, name)


@pytest.mark.parametrize("module_name, name", [(HANDLERS, "DSAAgentNotFoundError"), (TRACER, "UnabletoGetSourceError")])
def test_the_error_types_derive_from_the_general_exception_type(module_name, name):
    error = getattr(importlib.import_module(module_name), name)
    assert error.__bases__ == (Exception,)
    assert error.__module__ == module_name


class Publisher:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


def run_dsa(publisher):
    request = {"action": "run_dsa", "test_id": "t-1", "path": "never_scanned.py", "test_config": {}, "rca_config": {}}
    asyncio.run(handle_run_dsa(action_json=request, scan_results_dict={}, publisher_socket=publisher))


def run_assessment(publisher):
    asyncio.run(handle_code_assessment(action_json={"action": "run_assessment_agent", "path": "never_scanned.py"},
                                       scan_results_dict={}, publisher_socket=publisher))


@pytest.mark.parametrize("run, reply, line", [
    (run_dsa, {"type": "dsa_failure", "result": {"state": "error", "result": "LLM agent not available",
                                                 "test_id": "t-1", "filename": "never_scanned.py"}},
     "DSA Exception on : t-1"),
    (run_assessment, {"type": "assessment_error", "result": {"state": "error", "result": "LLM agent not available"},
                      "filename": "never_scanned.py"},
     "Assessment exception on : never_scanned.py"),
])
def test_without_an_agent_the_handler_answers_alone_and_nothing_else_runs(run, reply, line, capsys):
    publisher = Publisher()
    run(publisher)
    assert publisher.sent == [reply]
    assert capsys.readouterr().out == line + "\n"


def test_the_node_types_to_capture_are_the_statement_classes_in_order():
    assert AstParser.NODE_TYPES_TO_CAPTURE == (ast.Expr, ast.Assign, ast.Return, ast.For, ast.If, ast.With,
                                               ast.AsyncWith)


def stopped_frame():
    return sys._getframe()


def frame_of_string_code(spec):
    namespace = {"sys": sys} if spec is None else {"sys": sys, "__spec__": spec}
    exec(compile("frame = sys._getframe()", "<string>", "exec"), namespace)
    return namespace["frame"]


def xxh64_reference(frame, seed):
    code = frame.f_code
    text = repr((code.co_filename, code.co_name, code.co_firstlineno, frame.f_lineno, frame.f_lasti, id(code)))
    library = ctypes.CDLL(ctypes.util.find_library("xxhash"))
    library.XXH64.restype = ctypes.c_uint64
    library.XXH64.argtypes = (ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint64)
    data = text.encode()
    return format(library.XXH64(data, len(data), seed), "016x")


@pytest.mark.parametrize("case", [
    "pseudo names", "relative name", "half pseudo name", "frame of a call", "string code with a spec",
    "string code without a spec", "source without a last line end", "missing source", "hash", "hash seed",
])
def test_frame_utils_worked_examples(case, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    unique = tmp_path.name  # the file-name cache outlives the working directory
    if case == "pseudo names":
        names = ["<stdin>", "<string>", "<frozen importlib._bootstrap>"]
        assert [FrameUtils.canonic(name) for name in names] == names
    elif case == "relative name":
        assert FrameUtils.canonic(f"{unique}/../b.py") == str(tmp_path / "b.py")
    elif case == "half pseudo name":
        assert FrameUtils.canonic(f"<{unique}") == str(tmp_path / f"<{unique}")
    elif case == "frame of a call":
        assert FrameUtils.get_filename_from_frame(frame=stopped_frame()) == os.path.abspath(__file__)
    elif case == "string code with a spec":
        frame = frame_of_string_code(types.SimpleNamespace(origin="pkg/mod.py"))
        assert FrameUtils.get_filename_from_frame(frame) == str(tmp_path / "pkg" / "mod.py")
    elif case == "string code without a spec":
        assert FrameUtils.get_filename_from_frame(frame_of_string_code(None)) == "<string>"
    elif case == "source without a last line end":
        (tmp_path / "script.py").write_text("x = 1\ny = 2")
        assert FrameUtils.get_code_source(str(tmp_path / "script.py")) == "x = 1\ny = 2\n"
    elif case == "missing source":
        assert FrameUtils.get_code_source(filepath=str(tmp_path / "missing.py")) == ""
    elif case == "hash":
        frame = stopped_frame()
        digest = FrameUtils.create_hash_from_frame(frame=frame, seed=7)
        assert digest == FrameUtils.create_hash_from_frame(frame=frame, seed=7) == xxh64_reference(frame, 7)
    elif case == "hash seed":
        frame = stopped_frame()
        assert FrameUtils.create_hash_from_frame(frame=frame, seed=7) != FrameUtils.create_hash_from_frame(
            frame=frame, seed=8)


def make_frame():
    df = pd.DataFrame({"a": [1, 2]})
    return df, sys._getframe()


def take(data):
    return sys._getframe()


def test_the_trace_entries_capture_name_and_continue_states_on_real_frames():
    tracer = DebuggerCodeScanner(None).tracer_scanner
    df, frame = make_frame()
    line = sys._getframe().f_lineno + 1
    received = tracer.trace_return(frame, df)
    results = tracer.scan_results
    (returned,) = results.get_states_by_object_id(id(df))
    assert (received, returned.line_no, returned.names) == (None, line, set())
    tracer.trace_line(sys._getframe())
    assert (returned.names, returned.state_name) == ({"df"}, "df")
    tracer.trace_call(take(df), None)
    first, parameter = results.get_states_by_object_id(id(df))
    assert first is returned
    assert (parameter.names, parameter.parent) == ({"data"}, {returned})
    assert "take" in tracer.user_functions


def test_the_tuple_split_queue_lives_in_the_scanning_context():
    scanner = DebuggerCodeScanner(None)
    tracer = scanner.tracer_scanner
    assert (tracer.return_tuple_var.name, tracer.return_tuple_var.get()) == ("return_tuple_var", None)
    results = scanner.scan_code(
        "import pandas as pd\n"
        "def load():\n"
        "    return pd.DataFrame({'a': [1]})\n"
        "left, right = load(), load()\n")
    assert sorted(s.node.as_string() for s in results.get_dataframes() if s.line_no == 4) == [
        "left = load()", "right = load()"]
    # The scan runs in a context of its own: its queue does not outlive it in the caller's.
    assert tracer.return_tuple_var.get() is None
    queue = object()
    token = tracer.return_tuple_var.set(queue)
    try:
        assert contextvars.copy_context().run(tracer.return_tuple_var.get) is queue
    finally:
        tracer.return_tuple_var.reset(token)
    seen = []
    thread = threading.Thread(target=lambda: seen.append(tracer.return_tuple_var.get()))
    thread.start()
    thread.join()
    assert seen == [None]
    assert {"main", "load"} <= tracer.user_functions
