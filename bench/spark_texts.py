"""The SQL texts a Spark driver hands the JVM's parser, recorded from its py4j commands, and their
census: how many, how many distinct, and how many kinds once numbers, names and literal strings
are masked (a kind is what the parser's prediction warms on; its first text cold costs 0.2-0.3 s,
each like it after about 0.01 s). For measuring only."""

import collections
import json
import re

# The methods whose string arguments are texts the parser reads: `functions.expr`, a Dataset's
# `selectExpr` and `filter`, and the joined items `selectExpr` receives in one array.
TEXT_METHODS = {"expr", "selectExpr", "filter", "where", "splitByWholeSeparatorPreserveAllTokens", "sql"}
SEPARATOR = "\x1f"


def _unescaped(argument):
    out, i = [], 0
    while i < len(argument):
        if argument[i] == "\\" and i + 1 < len(argument):
            out.append({"n": "\n", "r": "\r", "\\": "\\"}.get(argument[i + 1], argument[i + 1]))
            i += 2
        else:
            out.append(argument[i])
            i += 1
    return "".join(out)


def record(texts):
    """Appends to the list `texts` every text the driver hands the parser from now on."""
    from spark_bench import count_commands

    def heard(kind, lines):
        if not kind.startswith("c:") or kind[2:] not in TEXT_METHODS:
            return
        strings = [_unescaped(line[1:]) for line in lines[3:] if line.startswith("s")]
        if kind == "c:splitByWholeSeparatorPreserveAllTokens":
            strings = strings[:1]
        for one in strings:
            texts.extend(item for item in one.split(SEPARATOR) if item)

    count_commands({}, heard)


_STRING = re.compile(r"'(?:[^'\\]|\\.)*'")
_NAME = re.compile(r"`(?:[^`]|``)*`")
_NUMBER = re.compile(r"(?<![A-Za-z_0-9.])-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?[LDSYBD]?(?![A-Za-z_])")
_RUN = re.compile(r"#(?:\s*,\s*#)+")


def kind(text):
    """A text with its literal strings, quoted names and numbers masked, a run of numbers as one."""
    masked = _NAME.sub("N", _STRING.sub("S", text))
    masked = _NUMBER.sub("#", masked)
    masked = re.sub(r"(?<![A-Za-z_0-9])\(#\)", "#", masked)
    return _RUN.sub("#..", masked)


def census(texts):
    kinds = collections.Counter(kind(one) for one in texts)
    return {"texts": len(texts), "characters": sum(map(len, texts)), "distinct": len(set(texts)),
            "kinds": len(kinds), "by_kind": kinds.most_common()}


def parse_cold(texts, master="local[1]"):
    """Parses `texts` one after another in a fresh JVM with the session's own SQL parser: the parsing
    thread's wall seconds cold and again, the JVM process's processor seconds over the cold parse and
    3 s after it (its compilers' work included), and the cold seconds by kind."""
    import os
    import time

    from spark_bench import session, use_machine_java

    use_machine_java()
    spark = session(master, driver_memory="1g")
    jvm = spark._jvm
    parser = spark._jsparkSession.sessionState().sqlParser()

    def processor():
        fields = open(f"/proc/{jvm.java.lang.ProcessHandle.current().pid()}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    began = processor()
    cold = []
    for one in texts:
        start = time.perf_counter()
        parser.parseExpression(one)
        cold.append(time.perf_counter() - start)
    time.sleep(3)
    spent = processor() - began
    start = time.perf_counter()
    for one in texts:
        parser.parseExpression(one)
    again = time.perf_counter() - start
    by_kind = {}
    for one, seconds in zip(texts, cold):
        counted = by_kind.setdefault(kind(one), [0, 0.0, seconds])
        counted[0] += 1
        counted[1] += seconds
    spark.stop()
    return {"cold": sum(cold), "again": again, "jvm_processor": spent, "by_kind": by_kind}


if __name__ == "__main__":
    import sys

    parsing = sys.argv[1] == "parse"
    with open(sys.argv[2 if parsing else 1]) as recorded:
        texts = json.load(recorded)
    counted = census(texts)
    print(f"{counted['texts']} texts ({counted['characters']} characters), {counted['distinct']} distinct, "
          f"{counted['kinds']} kinds")
    if not parsing:
        for one, count in counted["by_kind"]:
            print(f"{count:5d}  {one[:400]}")
        sys.exit(0)
    parsed = parse_cold(texts)
    print(f"parsed cold {parsed['cold']:.2f} s, again {parsed['again']:.2f} s, the JVM {parsed['jvm_processor']:.2f} s "
          "of processor over the cold parse and 3 s after")
    for one, (count, seconds, first) in sorted(parsed["by_kind"].items(), key=lambda kv: -kv[1][1]):
        print(f"{seconds:7.3f} s (the first {first:.3f} s) {count:4d}  {one[:300]}")
