"""scripts/check_accessors.py: which C++ statements keep a nanobind accessor past its
expression (flagged) and which only look like it (left alone)."""

import pathlib
import subprocess
import sys

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check_accessors.py"

FLAGGED = [
    "auto cell = row[nb::int_(i)];",
    "const auto& name = names[nb::str(text.c_str())];",
    "auto&& fields = frame.attr(\"schema\").attr(\"fields\");",
    "auto first = table.attr(\"columns\")[0];",
    "auto value = make_row()[0];",
    "for (nb::handle cut : row[nb::int_(3)]) total += 1;",
    "for (nb::handle field : frame.attr(\"schema\").attr(\"fields\")) {\n  names.append(field);\n}",
    "for (nb::handle item :\n     rows[i][nb::int_(0)]) {\n}",
    "auto column = [&](nb::handle t, std::size_t i) { return t[nb::make_tuple(every, i)]; };",
]

LEFT_ALONE = [
    "nb::object cell = row[nb::int_(i)];",
    "auto count = nb::cast<std::int64_t>(row[nb::int_(0)]);",
    "const auto& positions = by_kind_[index_of(kind)];",
    "auto& slot = mutexes[table];",
    "auto rows = frame.attr(\"shape\");",
    "for (nb::handle column : frame.attr(\"columns\")) names.append(column);",
    "for (nb::handle field : nb::object(frame.attr(\"schema\").attr(\"fields\"))) {\n}",
    "for (nb::handle test : nb::borrow<nb::list>(lookup[key])) collected.append(test);",
    "for (std::size_t i = 0; i < n; ++i) total += row[nb::int_(i)].is_none();",
    "auto column = [&](nb::handle t, std::size_t i) -> nb::object { return t[nb::make_tuple(every, i)]; };",
    "std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return texts[a] < texts[b]; });",
    "// auto cell = row[nb::int_(i)];",
    "log(\"auto cell = row[nb::int_(i)];\");",
]


def check(tmp_path, statement):
    source = tmp_path / "unit.cpp"
    source.write_text("#include \"common/py/nb.hpp\"\nvoid f(nb::handle row) {\n" + statement + "\n}\n")
    return subprocess.run([sys.executable, str(SCRIPT), str(source)], capture_output=True, text=True)


@pytest.mark.parametrize("statement", FLAGGED)
def test_an_accessor_kept_past_its_expression_is_flagged_with_its_line(tmp_path, statement):
    result = check(tmp_path, statement)
    assert result.returncode == 1, result.stdout
    assert "unit.cpp:3:" in result.stdout


@pytest.mark.parametrize("statement", LEFT_ALONE)
def test_converted_or_named_accessors_and_other_subscripts_are_left_alone(tmp_path, statement):
    result = check(tmp_path, statement)
    assert result.returncode == 0, result.stdout
    assert result.stdout == ""
