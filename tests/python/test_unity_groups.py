"""cmake/unity_groups.py: which two files it keeps out of one unity batch (one keeps a name to
itself that the other writes where it sees it) and which it lets share one."""

import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "unity_groups.py"


def unit(space, body):
    opened = "".join(f"namespace {part} {{\n" for part in space)
    closed = "".join(f"}}  // namespace {part}\n" for part in reversed(space))
    return f'#include "x.hpp"\n\n{opened}{body}{closed}'


def anonymous(text):
    return f"namespace {{\n\n{text}\n}}  // namespace\n"


VIEW = anonymous("TableColumn view(const std::vector<double>& values) { return own(values); }\n")
USES_VIEW = "void f() { auto column = view({1.0}); }\n"

APART = {
    "an anonymous helper called by a file of its namespace": (
        unit(["pellar::core"], VIEW),
        unit(["pellar::core"], USES_VIEW),
    ),
    "an anonymous helper called from a nested namespace": (
        unit(["pellar::core"], VIEW),
        unit(["pellar::core", "py"], USES_VIEW),
    ),
    "a static function": (
        unit(["pellar::core"], "static int count_rows(int n) { return n; }\n"),
        unit(["pellar::core::db"], "int g() { return count_rows(2); }\n"),
    ),
    "a macro reaches every later file": (
        '#define LIMIT 3\n#include "y.hpp"\n',
        unit(["pellar::other"], "int g() { return LIMIT; }\n"),
    ),
    "a using-directive reaches every name of its namespace": (
        unit(["pellar::core"], "using namespace std::chrono;\n"),
        unit(["pellar::core"], "int g() { return 1; }\n"),
    ),
    "a namespace-scope constant has internal linkage": (
        unit(["pellar::core"], "constexpr double kNaN = 0.0 / 0.0;\n"),
        unit(["pellar::core"], "double g() { return kNaN; }\n"),
    ),
    "a return type on a line of its own": (
        unit(["pellar::core"], anonymous("std::vector<std::pair<int, int>>\n    bins_of(const Values& values) {}\n")),
        unit(["pellar::core"], "auto g() { return bins_of({}); }\n"),
    ),
    "a type alias": (
        unit(["pellar::core"], anonymous("using Rows = std::vector<int>;\n")),
        unit(["pellar::core"], "Rows g();\n"),
    ),
    "a struct of the same name": (
        unit(["pellar::core"], anonymous("struct Case {\n  int n;\n};\n")),
        unit(["pellar::core"], anonymous("struct Case {\n  double x;\n};\n")),
    ),
    "a variable whose type's arguments hold parentheses": (
        unit(["pellar::core"], anonymous("std::function<void(int)> hook;\n")),
        unit(["pellar::core"], "void g() { hook(1); }\n"),
    ),
    "a using-declaration": (
        unit(["pellar::core"], "using common::str_cat;\n"),
        unit(["pellar::core"], "auto g() { return str_cat(1); }\n"),
    ),
}

SHARED = {
    "an anonymous helper out of the other file's sight": (
        unit(["pellar::core::datasets"], VIEW),
        unit(["pellar::core::pipelines"], USES_VIEW),
    ),
    "an anonymous helper the other file never writes": (
        unit(["pellar::core"], VIEW),
        unit(["pellar::core"], "int g() { return 1; }\n"),
    ),
    "a literals directive in both": (
        unit(["pellar::core"], "using namespace nb::literals;\nvoid f() {}\n"),
        unit(["pellar::core"], "using namespace nb::literals;\nvoid g() {}\n"),
    ),
    "tests of distinct names": (
        unit(["pellar::core"], anonymous("TEST(Binning, Edges) { EXPECT_EQ(1, 1); }\n")),
        unit(["pellar::core"], anonymous("TEST(Binning, Levels) { EXPECT_EQ(2, 2); }\n")),
    ),
}


def groups(tmp_path, texts, batch=8):
    paths = []
    for number, text in enumerate(texts):
        path = tmp_path / f"f{number}.cpp"
        path.write_text(text)
        paths.append(str(path))
    listing = tmp_path / "files"
    listing.write_text("".join(f"{path}\n" for path in paths))
    out = tmp_path / "groups"
    subprocess.run([sys.executable, str(SCRIPT), str(batch), str(listing), str(out)], check=True)
    return [int(line) for line in out.read_text().split()]


@pytest.mark.parametrize("case", sorted(APART))
def test_files_that_could_meet_on_a_name_are_apart(tmp_path, case):
    first, second = groups(tmp_path, APART[case])
    assert first != second, case
    # Either order: the name reaches the files before it in a batch only through the other way.
    first, second = groups(tmp_path, reversed(APART[case]))
    assert first != second, case


@pytest.mark.parametrize("case", sorted(SHARED))
def test_files_that_cannot_meet_share_a_batch(tmp_path, case):
    assert groups(tmp_path, SHARED[case]) == [0, 0], case


def test_batches_hold_at_most_their_size_in_the_order_of_the_list(tmp_path):
    texts = [unit([f"pellar::n{number}"], "void f() {}\n") for number in range(7)]
    assert groups(tmp_path, texts, batch=3) == [0, 0, 0, 1, 1, 1, 2]


def test_a_file_whose_namespaces_cannot_be_followed_is_alone(tmp_path):
    unclosed = "namespace pellar::core {\nvoid f() {}\n"
    assert groups(tmp_path, [unit(["pellar::a"], "void g() {}\n"), unclosed]) == [0, -1]
