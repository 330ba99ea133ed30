#!/usr/bin/env python3
"""Fails when native code keeps a nanobind accessor past the expression that made it,
printing each offending statement.

An accessor (`obj.attr("name")`, `obj[key]`) looks its value up only when it is used, and it
holds its object and a key given as an object (`obj[nb::int_(i)]`, `obj[nb::str(s)]`) as
borrowed pointers. Inside one full expression that is safe; an accessor kept longer reads
through a pointer whose temporary is gone: small integers and interned texts happen to
survive (CPython caches them), so `row[nb::int_(i)]` kept in a variable works up to i = 256
and reads freed memory past it. The forms found here:

- a variable declared `auto` (also `auto&&`, `const auto&`) from an accessor;
- a range-for over an accessor (the range lives on through the loop);
- a lambda without a declared return type that returns an accessor;

each where the accessor's object is itself a temporary (a call's result, another accessor)
or its key is an object made in the expression (`nb::int_(i)`, `nb::str(...)`). Name the
type instead (`nb::object x = obj[nb::int_(i)];`), convert the range first
(`for (nb::handle x : nb::object(a.attr("b").attr("c")))`) or declare `-> nb::object`.
An accessor of a named object with a literal or integral key is left alone.

Usage: scripts/check_accessors.py [files...]  (default: every C++ file under cpp/)
"""

import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# An expression's last step is an accessor when it ends in `[...]` or `.attr(...)`.
ENDS_IN_ACCESSOR = re.compile(r"(\[[^\[\]]*\]|\.attr\((?:[^()]|\([^()]*\))*\))\s*$")
DECLARATION = re.compile(r"(?<![\w:])(?:const\s+)?auto\s*(?:&&|&)?\s+(\w+)\s*=\s*([^;{}]+?)\s*;")
FOR = re.compile(r"\bfor\s*\(")
LAMBDA = re.compile(r"\]\s*\(([^()]*)\)\s*(?:mutable\s*)?\{\s*return\s+([^;{}]+?)\s*;\s*\}")


def code_only(text):
    """The text with comments removed and string and character literals emptied, line breaks
    kept, so that positions still give line numbers."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("\n" * text.count("\n", i, end))
            i = end
        elif text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            # A literal's content can hold brackets and semicolons; a placeholder keeps its kind.
            out.append(c + ("s" if c == '"' else "c") + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_last_accessor(expression):
    """(object part, key part) of an expression that ends in an accessor, else None."""
    match = ENDS_IN_ACCESSOR.search(expression)
    if match is None:
        return None
    last = match.group(1)
    key = last[1:-1] if last.startswith("[") else last[len(".attr("):-1]
    return expression[:match.start()].strip(), key.strip()


def temporary_key(key):
    # A key made as an object in the expression itself; integers and literal texts are held by value.
    return re.search(r"\bnb::\w+\s*[<(]|\bnb::object\b|\.attr\(|\bstr_cat\(|\.c_str\(\)", key) is not None


def temporary_object(base):
    # An object that is a call's result or another accessor, rather than a named object.
    return "(" in base or "[" in base


def range_expressions(text):
    """(position, range expression) of every range-for: what follows the loop variable's
    top-level colon up to the parenthesis that closes the loop's head."""
    for match in FOR.finditer(text):
        depth, colon, i = 0, None, match.end()
        while i < len(text):
            c = text[i]
            if c in "([{":
                depth += 1
            elif c in ")]}":
                if depth == 0:
                    break
                depth -= 1
            elif c == ";" and depth == 0:
                colon = None
                break
            elif c == ":" and depth == 0 and colon is None:
                if text.startswith("::", i):
                    i += 2
                    continue
                colon = i
            i += 1
        if colon is not None and i < len(text):
            yield match.start(), text[colon + 1:i]


def postfix_chain(expression):
    """Whether the expression is one chain of names, members, calls and subscripts (so that
    its last step is its value), not an operator applied to such chains."""
    depth = 0
    for c in expression.strip():
        if c in "([":
            depth += 1
        elif c in ")]":
            depth -= 1
        elif depth == 0 and not (c.isalnum() or c in "_.:<>-"):
            return False
    return True


def keeps_a_temporary(expression):
    """Whether the expression is an accessor of a temporary object or with a temporary key."""
    if not postfix_chain(expression):
        return False
    parts = split_last_accessor(expression)
    if parts is None:
        return False
    base, key = parts
    return temporary_object(base) or temporary_key(key)


def findings(path):
    text = code_only(path.read_text(encoding="utf-8", errors="replace"))
    if "nb::" not in text and "nanobind" not in text:
        return
    line_of = lambda position: text.count("\n", 0, position) + 1
    for match in DECLARATION.finditer(text):
        if keeps_a_temporary(match.group(2)):
            yield line_of(match.start()), f"`auto {match.group(1)}` keeps an accessor of a temporary: name its type"
    for position, expression in range_expressions(text):
        if keeps_a_temporary(expression):
            yield line_of(position), "a range-for over an accessor of a temporary: convert it to nb::object first"
    for match in LAMBDA.finditer(text):
        if "->" in text[match.start():match.end()].split("{", 1)[0]:
            continue
        if keeps_a_temporary(match.group(2)):
            yield line_of(match.start()), "a lambda returns an accessor of a temporary: declare `-> nb::object`"


def main(arguments):
    files = [pathlib.Path(a) for a in arguments] or sorted(
        p for p in (ROOT / "cpp").rglob("*") if p.suffix in (".cpp", ".hpp", ".h", ".cc"))
    failed = False
    for path in files:
        for line, message in findings(path):
            shown = path.resolve().relative_to(ROOT) if path.resolve().is_relative_to(ROOT) else path
            source = path.read_text(encoding="utf-8", errors="replace").splitlines()[line - 1].strip()
            print(f"{shown}:{line}: {message}\n    {source}")
            failed = True
    if failed:
        print("check_accessors: an accessor outlives the expression that made it (see scripts/check_accessors.py)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
