"""Puts a target's source files into unity batches (cmake/unity_build.cmake).

A batch is one unit to the compiler, so the names a file keeps to itself (its anonymous
namespaces, its `static` functions and variables, its macros, the names its using-declarations
bring in) reach the files after it. Two files may share a batch unless one keeps a name to
itself, in a namespace the other file's code is in (or one enclosing it), that the other file
also writes: it could call that name by mistake, find it instead of the one it means, or have
an overload set that is not its own. A name the other file never writes can do none of that.
Files are read as clang-format lays them out (.clang-format: namespaces unindented, every
namespace closed by a `}  // namespace` comment); a using-directive (but a literals
namespace's) reaches every file with code in its namespace; a file that this reading cannot
follow is put alone.

Usage: unity_groups.py BATCH LIST OUT. LIST names one file a line; OUT gets one batch number a
line, in the same order (-1: alone). Deterministic: the first batch with room and no
conflict, in the order of the list.
"""

import re
import sys

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
OPEN_NAMED = re.compile(r"^(?:inline\s+)?namespace\s+([A-Za-z_][A-Za-z0-9_:]*)\s*\{\s*$")
OPEN_ANONYMOUS = re.compile(r"^namespace\s*\{\s*$")
CLOSE = re.compile(r"^\}\s*//\s*namespace\b")
DEFINE = re.compile(r"^#\s*define\s+([A-Za-z_][A-Za-z0-9_]*)")
USING_DIRECTIVE = re.compile(r"^using\s+namespace\s+([A-Za-z_][A-Za-z0-9_:]*)\s*;")
USING_ALIAS = re.compile(r"^using\s+([A-Za-z_][A-Za-z0-9_]*)\s*=")
USING_DECLARATION = re.compile(r"^using\s+(?:typename\s+)?[A-Za-z0-9_:]*::([A-Za-z_][A-Za-z0-9_]*)\s*;")
TYPE = re.compile(
    r"^(?:(?:static|inline|constexpr|const|thread_local|extern|typedef)\s+)*"
    r"(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_][A-Za-z0-9_]*)"
)
MACRO_CALL = re.compile(r"^[A-Z][A-Z0-9_]*\s*\(")
SKIPPED = ("}", "#", "//", "/*", "*", "template", ")", "extern \"C\"", "namespace ")


class Unreadable(Exception):
    pass


def without_template_arguments(text):
    previous = None
    while previous != text:
        previous = text
        text = re.sub(r"<[^<>;{}()]*>", " ", text)
    return text


def declared_name(line, following):
    """The name a column-0 declaration line declares, or None."""
    if line.startswith(SKIPPED) or MACRO_CALL.match(line) or "operator" in line:
        return None
    for pattern in (TYPE, USING_ALIAS, USING_DECLARATION):
        match = pattern.match(line)
        if match:
            return match.group(1)
    text = without_template_arguments(line)
    cut = [index for index in (text.find(mark) for mark in "(={;[") if index >= 0]
    if not cut:
        # A return type on a line of its own: the name starts the next line.
        match = IDENTIFIER.match(following.strip())
        return match.group(0) if match else None
    names = IDENTIFIER.findall(text[: min(cut)])
    return names[-1] if names else None


def read(path):
    """(names the file keeps to itself, each with its namespace; namespaces it has code in;
    every identifier it writes)."""
    with open(path, encoding="utf-8", errors="replace") as handle:
        lines = handle.read().split("\n")
    own = set()
    spaces = {()}
    stack = []  # a named namespace's parts, or None for an anonymous one
    for number, line in enumerate(lines):
        following = lines[number + 1] if number + 1 < len(lines) else ""
        named = OPEN_NAMED.match(line)
        if named:
            stack.append(tuple(named.group(1).split("::")))
            spaces.add(tuple(part for parts in stack if parts for part in parts))
            continue
        if OPEN_ANONYMOUS.match(line):
            stack.append(None)
            continue
        if CLOSE.match(line):
            if not stack:
                raise Unreadable(path)
            stack.pop()
            continue
        where = tuple(part for parts in stack if parts for part in parts)
        define = DEFINE.match(line)
        if define:
            own.add(((), define.group(1)))
            continue
        if not line or line[0].isspace():
            continue
        directive = USING_DIRECTIVE.match(line)
        if directive:
            # A literals namespace holds only operators: the same directive in two files is
            # one. Any other reaches every name of the files with code where it is.
            if not directive.group(1).split("::")[-1].endswith("literals"):
                own.add((where, None))
            continue
        anonymous = None in stack
        declaration = anonymous or line.startswith(("static ", "using ", "constexpr ", "const ", "typedef "))
        if declaration:
            name = declared_name(line, following)
            if name:
                own.add((where, name))
    if stack:
        raise Unreadable(path)
    return own, spaces, set(IDENTIFIER.findall("\n".join(lines)))


def reaches(own, other):
    """Whether a name `own` keeps to itself is one the `other` file writes where it sees it."""
    _, spaces, identifiers = other
    for where, name in own:
        if (name is None or name in identifiers) and any(space[: len(where)] == where for space in spaces):
            return True
    return False


def main(batch, listing, out):
    with open(listing, encoding="utf-8") as handle:
        paths = [line for line in handle.read().split("\n") if line]
    groups = []  # lists of file indexes
    chosen = []
    files = []
    for path in paths:
        try:
            files.append(read(path))
        except Unreadable:
            files.append(None)
    for index, file in enumerate(files):
        if file is None:
            chosen.append(-1)
            continue
        for number, members in enumerate(groups):
            if len(members) >= batch:
                continue
            if any(reaches(file[0], files[m]) or reaches(files[m][0], file) for m in members):
                continue
            members.append(index)
            chosen.append(number)
            break
        else:
            groups.append([index])
            chosen.append(len(groups) - 1)
    with open(out, "w", encoding="utf-8") as handle:
        handle.write("".join(f"{group}\n" for group in chosen))


if __name__ == "__main__":
    main(int(sys.argv[1]), sys.argv[2], sys.argv[3])
