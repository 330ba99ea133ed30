"""The scan error record of an exception that ended the scanned code."""

import contextlib
import io
import sys
import traceback

import pytest

from pellar_navlet.engine.interfaces.scanner.scan_results import exception_to_json


def caught(code, namespace=None):
    try:
        exec(compile(code, "<string>", "exec"), namespace if namespace is not None else {})
    except Exception as error:  # noqa: BLE001
        return error
    raise AssertionError("the code raised nothing")


def user_code(frame):
    return frame.f_code.co_filename == "<string>"


def test_an_exception_that_was_never_raised_has_no_place():
    record = exception_to_json(ValueError("bad"), None)
    assert record == {"type": "ValueError", "message": "bad", "filename": None, "line_number": None, "traceback": None}
    assert list(record) == ["type", "message", "filename", "line_number", "traceback"]
    assert exception_to_json(KeyError(), None)["message"] == ""


def test_an_error_at_the_top_level_of_the_scanned_code():
    error = caught("x = 1\ny = 2\n1 / 0\n")
    record = exception_to_json(error, user_code)
    assert (record["type"], record["message"]) == ("ZeroDivisionError", "division by zero")
    assert (record["filename"], record["line_number"]) == ("<string>", 3)
    assert record["traceback"] == "\n".join(traceback.format_exception(type(error), error, error.__traceback__))
    assert record["traceback"].endswith("\n")


def test_a_recursion_deeper_than_the_interpreter_prints_keeps_the_entries_it_prints():
    limit = sys.getrecursionlimit()
    sys.setrecursionlimit(4000)
    try:
        error = caught("def descend(depth):\n    return descend(depth + 1)\n\ndescend(0)\n")
    finally:
        sys.setrecursionlimit(limit)
    record = exception_to_json(error, user_code)
    assert (record["filename"], record["line_number"]) == ("<string>", 2)
    printed = io.StringIO()
    with contextlib.redirect_stderr(printed):
        sys.__excepthook__(type(error), error, error.__traceback__)
    lines = [line for line in record["traceback"].split("\n") if line.strip()]
    assert lines == [line for line in printed.getvalue().split("\n") if line.strip()]


def test_the_walk_stops_at_the_users_call_into_a_library():
    error = caught("import json\n\njson.loads('{')\n")
    assert exception_to_json(error, user_code)["line_number"] == 3
    innermost = exception_to_json(error, None)
    assert innermost["filename"].endswith("decoder.py")


def test_a_callback_from_a_library_into_user_code_names_the_users_call():
    error = caught("def key(v):\n    raise KeyError(v)\n\nsorted([2, 1], key=key)\n")
    record = exception_to_json(error, user_code)
    # sorted() is a builtin without a frame of its own: the callback frame follows directly.
    assert record["line_number"] == 2
    code = "import copy\nclass A:\n    def __deepcopy__(self, memo):\n        raise KeyError(1)\n\ncopy.deepcopy(A())\n"
    error = caught(code)
    assert exception_to_json(error, user_code)["line_number"] == 6
    # A predicate that rejects every next frame names the outermost entry: the exec in this file.
    assert exception_to_json(error, lambda frame: False)["filename"] == __file__


def test_a_failing_predicate_reaches_the_caller():
    error = caught("1 / 0\n")

    def broken(frame):
        raise RuntimeError("predicate")

    with pytest.raises(RuntimeError, match="predicate"):
        exception_to_json(error, broken)


def test_an_exception_whose_text_fails_still_gives_a_record():
    class Unprintable(Exception):
        def __str__(self):
            raise RuntimeError("no text")

    error = caught("raise E()\n", {"E": Unprintable})
    record = exception_to_json(error, user_code)
    assert record["message"] == "<exception str() failed>"
    assert record["type"] == "Unprintable" and record["line_number"] == 1
    assert record["traceback"].rstrip().endswith("<exception str() failed>")
