"""Code fixes spliced into source text, and the static check of the result."""

import ast

import pytest

from pellar_navlet.engine.utils import apply_code_fix, verify_code
from pellar_navlet.engine.utils.code_utils import CodeFixRegion, apply_multiline_code_fix


def region(sl, sc, el, ec, code="x"):
    return CodeFixRegion(code=code, start_line=sl, start_column=sc, end_line=el, end_column=ec)


def test_regions_are_immutable_values_hashed_by_coordinates():
    a, b = region(1, 0, 1, 3, "a"), region(1, 0, 1, 3, "b")
    assert a == region(1, 0, 1, 3, "a") and a != b and hash(a) == hash(b)
    with pytest.raises(AttributeError):
        a.start_line = 2


def test_a_region_names_the_module_it_lies_in():
    plain, placed = region(1, 0, 1, 3), CodeFixRegion("x", 1, 0, 1, 3, file="/project/helpers.py")
    assert plain.file is None and placed.file == "/project/helpers.py"
    assert placed != plain and hash(placed) == hash(plain)
    assert repr(placed).endswith(", file='/project/helpers.py')") and "file" not in repr(plain)
    with pytest.raises(TypeError):
        CodeFixRegion("x", 1, 0, 1, 3, file=3)


def test_a_region_from_a_syntax_node_counts_characters_not_bytes():
    source = 'a = 1\ndf = df.rename(columns={"prix €": "price"})\nb = 2\n'
    node = ast.parse(source).body[1].value
    made = CodeFixRegion.from_node(node, source)
    line = source.splitlines()[1]
    assert node.end_col_offset == len(line.encode()) != len(line)
    assert (made.start_line, made.start_column, made.end_line, made.end_column) == (2, 5, 2, len(line))
    fixed = apply_multiline_code_fix(source, {1: "df.dropna()"}, {1: made})
    assert fixed == "a = 1\ndf = df.dropna()\nb = 2\n"


def test_fixes_land_on_parser_lines_even_with_form_feeds():
    source = "x = 1  # \f page\ny = f(x)\n"
    assert apply_code_fix(source, "g(x)", 2, 4, 2, 8) == "x = 1  # \f page\ny = g(x)\n"


def test_single_fix_checks_bounds_and_accepts_an_empty_fix():
    with pytest.raises(ValueError, match="^Line numbers out of bounds: 0-0$"):
        apply_code_fix("x = 1\n", "y", 0, 0, 0, 1)
    assert apply_code_fix("x = 1\ny = 2\n", "", 2, 0, 2, 5) == "x = 1\n\n"


def test_multiline_fixes_move_later_regions_and_keep_indentation():
    source = "def f():\n    y = g(1)\n    return y\n"
    fixed = apply_multiline_code_fix(source, {1: "a = 1\nb = 2\ny = a + b", 2: "return -y"},
                                     {1: region(2, 4, 2, 12), 2: region(3, 4, 3, 12)})
    assert fixed == "def f():\n    a = 1\n    b = 2\n    y = a + b\n    return -y\n"


def test_duplicate_regions_apply_the_later_keys_fix():
    assert apply_multiline_code_fix("a\n", {1: "b", 2: "c"}, {1: region(1, 0, 1, 1), 2: region(1, 0, 1, 1)}) == "c\n"


@pytest.mark.parametrize(
    ("fixes", "regions", "message"),
    [
        ({1: "x"}, {}, "^code_fix_list and code_fix_regions must have same length$"),
        ({1: "x"}, {2: region(1, 0, 1, 1)}, "same keys"),
        ({1: "x", 2: "y"}, {1: region(1, 0, 1, 3), 2: region(1, 2, 1, 4)}, "overlap"),
        ({1: "x"}, {1: region(0, 0, 1, 1)}, "^Line numbers out of bounds: 0-1$"),
    ],
)
def test_fixes_that_cannot_be_placed_fail_clearly(fixes, regions, message):
    with pytest.raises(ValueError, match=message):
        apply_multiline_code_fix("abcd\n", fixes, regions)


def test_empty_maps_leave_the_text():
    assert apply_multiline_code_fix("a\n", {}, {}) == "a\n"


@pytest.mark.parametrize(
    ("code", "count", "has_errors", "has_warnings"),
    [("x = 1\n", 0, False, False), ("x = (\n", 1, True, False), ("import os\n", 1, False, True)],
)
def test_verify_code_reports_errors_and_warnings_apart(code, count, has_errors, has_warnings):
    found, errors, warnings = verify_code(code)
    assert found == count and bool(errors) == has_errors and bool(warnings) == has_warnings
    if has_warnings:
        assert warnings.startswith("<code string>:1:")


class PlacedNode:
    """A caller's stand-in for a syntax node: its place in the text as attributes."""

    def __init__(self, **place):
        self.__dict__.update(dict(lineno=1, col_offset=0, end_lineno=1, end_col_offset=3) | place)

    def as_string(self):
        return "abc"


@pytest.mark.parametrize("place, sentence", [
    ({"lineno": "one"}, "The attribute 'lineno' of the PlacedNode object must be an integer, not str."),
    ({"end_lineno": 1.0}, "The attribute 'end_lineno' of the PlacedNode object must be an integer, not float."),
    ({"col_offset": [0]}, "The attribute 'col_offset' of the PlacedNode object must be an integer, not list."),
])
def test_a_node_whose_place_is_not_a_number_is_refused_naming_the_attribute(place, sentence):
    assert CodeFixRegion.from_node(PlacedNode(), "abc\n").end_column == 3
    with pytest.raises(TypeError) as refused:
        CodeFixRegion.from_node(PlacedNode(**place), "abc\n")
    assert str(refused.value) == sentence
