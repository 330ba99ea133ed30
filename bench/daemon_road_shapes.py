"""The editor road of the road-shape scripts over the daemon's real channel, action by action.

A daemon process is started as the editor extension starts it (one OpenMP thread, one hash
seed, both databases files in a temporary folder) and driven over its ZeroMQ channel from this
process, as the road-shape test modules drive theirs: for each chosen shape, its clean twin and
each planted copy are scanned twice, every recommendation of each scan is sent as "test", and
every failed test of the second scan is sent as "rca". Each reply is timed from its request;
the report gives the seconds per kind of action, the median per test alias, and the daemon's
processor seconds (its user and system time, read from /proc when it has served).

--dump FILE writes every reply and every stored test log to FILE as JSON, without what differs
from one run to the next (as `daemon_test_actions.py` does), so that two builds can be compared
record for record. --profile FILE runs the daemon under cProfile.

    .venv/bin/python bench/daemon_road_shapes.py [--shapes split|prepared|written|NAME...] [--dump f] [--profile f]
"""

import argparse
import collections
import json
import os
import pathlib
import re
import statistics
import sys
import tempfile
import time

from daemon_rescans import Daemon
from daemon_test_actions import DATA_KEYS, object_names, renamed, steady, stored_logs

TESTS = pathlib.Path(__file__).resolve().parent.parent / "tests" / "python" / "engine" / "daemons"
sys.path.insert(0, str(TESTS))

import road_shapes_scripts  # noqa: E402 (the test folder is on the path only now)
import road_shapes_written  # noqa: E402

GROUPS = {"split": (road_shapes_scripts.SHAPES, road_shapes_scripts.SPLIT),
          "prepared": (road_shapes_scripts.SHAPES, road_shapes_scripts.PREPARED),
          "written": (road_shapes_written.SHAPES, tuple(road_shapes_written.SHAPES))}


def chosen(names):
    """(shapes table, shape name) pairs of the named groups or shapes."""
    pairs = []
    for name in names:
        if name in GROUPS:
            table, shapes = GROUPS[name]
            pairs.extend((table, shape) for shape in shapes)
        else:
            table = road_shapes_scripts.SHAPES if name in road_shapes_scripts.SHAPES else road_shapes_written.SHAPES
            pairs.append((table, name))
    return pairs


def processor_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Road:
    def __init__(self, daemon):
        self.daemon = daemon
        self.seconds = collections.defaultdict(list)
        self.replies = []

    def ask(self, kind, request, *replies):
        begun = time.perf_counter()
        self.daemon.send(request)
        reply = self.daemon.reply_of(*replies)
        self.seconds[kind].append(time.perf_counter() - begun)
        return reply

    def run(self, path, names_of):
        scan = self.ask("scan", {"action": "scan", "path": {"file": path, "workspace": os.path.dirname(path)}},
                        "recommendations", "scan_failure")
        if scan["type"] != "recommendations":
            raise SystemExit(f"scan failed: {scan}")
        names = names_of(scan["result"])
        self.replies.append(without_ids(renamed([record["content"] for record in scan["result"]], names)))
        failed = []
        for record in scan["result"]:
            reply = self.ask(record["content"]["alias"], {
                "action": "test", "test_id": record["test_id"], "path": path, "line_no": record["line_no"],
                "test_config": record["content"]}, "test_result", "test_failure")
            self.replies.append(steady(reply, names))
            if reply["type"] == "test_result" and reply["result"]["result"]["issues"]:
                failed.append((record, reply["result"]))
        return failed, names

    def analyse(self, path, failed, names):
        for record, result in failed:
            reply = self.ask("rca", {"action": "rca", "test_id": record["test_id"], "path": path,
                                     "test_config": record["content"], "rca_config": result["rca_config"]},
                             "rca_result", "rca_failure")
            self.replies.append(without_ids(renamed(reply, names)))


# In an analysis' texts: the objects' addresses, the lineage nodes' random names and the
# clusters' hashes of them.
DRAWN = re.compile(r"object_id=\d+|node_[0-9a-f]{32}|,[0-9a-f]{16}\b"
                   r"|[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
# An object's address, where an analysis' test names the objects it ran on.
ADDRESS = 10**12


def without_ids(reply):
    """A reply without what is drawn anew in every run: test, run and state ids, times, the
    temporary folder, and the ids inside its texts."""
    def clean(value):
        if isinstance(value, dict):
            kept = {clean(key): clean(item) for key, item in value.items()
                    if key not in ("run_id", "test_started", "test_finished", "test_id", "filename", "state_id")}
            if isinstance(value.get("rca_subgraph"), str):
                # The subgraph's nodes come in the order of the objects' addresses: compared as a set.
                kept["rca_subgraph"] = sorted(json.dumps(clean({key: item for key, item in node.items()
                                                                if key not in ("_gvid", "nodes", "edges")}),
                                                         sort_keys=True)
                                              for node in json.loads(value["rca_subgraph"]).get("objects", []))
            return kept
        if isinstance(value, list):
            return [clean(item) for item in value]
        if isinstance(value, str):
            return DRAWN.sub("#", value)
        if isinstance(value, int) and not isinstance(value, bool) and value > ADDRESS:
            return "#"
        return value

    return clean(reply)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shapes", nargs="+", default=["split"])
    parser.add_argument("--dump")
    parser.add_argument("--profile")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="pellar-daemon-road-shapes-", ignore_cleanup_errors=True) as folder:
        run(args, folder)


def run(args, folder):
    daemon = Daemon(folder, args.profile and os.path.abspath(args.profile),
                    {"PYTHONHASHSEED": "0", "OMP_NUM_THREADS": "1"})
    road, names = Road(daemon), {}
    started_cpu = processor_seconds(daemon.process.pid)
    begun = time.perf_counter()
    ended = False

    def names_of(recommendations):
        names.clear()
        names.update(object_names(recommendations))
        return names

    try:
        for count, (table, shape) in enumerate(chosen(args.shapes)):
            for plant in [None, *table[shape][3]]:
                path, _ = road_shapes_written.write_shape(pathlib.Path(folder) / f"case-{count}-{plant}", shape,
                                                          plant, table)
                road.run(str(path), names_of)
                failed, _ = road.run(str(path), names_of)
                road.analyse(str(path), failed, names)
        wall = time.perf_counter() - begun
        cpu = processor_seconds(daemon.process.pid) - started_cpu
        ended = True
    finally:
        daemon.close(ended)
    tests = {kind: seconds for kind, seconds in road.seconds.items() if kind not in ("scan", "rca")}
    every = [second for seconds in tests.values() for second in seconds]
    print(f"{len(chosen(args.shapes))} shapes: {wall:.1f} s wall, the daemon {cpu:.1f} processor-seconds")
    for kind in ("scan", "rca"):
        print(f"  {kind}: {len(road.seconds[kind])} in {sum(road.seconds[kind]):.2f} s")
    print(f"  tests: {len(every)} in {sum(every):.2f} s")
    print("  median ms per test: " + ", ".join(
        f"{alias} {1000 * statistics.median(seconds):.1f} ({len(seconds)})"
        for alias, seconds in sorted(tests.items())))
    if args.dump:
        with open(args.dump, "w") as dump:
            json.dump({"replies": road.replies, "test_logs": [
                [name, {key: "object" if key in DATA_KEYS else value for key, value in params.items()}, *rest]
                for name, params, *rest in stored_logs(os.path.join(folder, "engine.db"), {})]}, dump,
                indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
