"""The editor daemon's own cost of a "test" request, per test, over its real channel.

A daemon process is started as the editor extension starts it (`python -m
pellar_navlet.engine.daemons.full.daemon`, both databases files in a temporary folder) and
driven over its ZeroMQ channel from this process. It scans the churn script of
`daemon_road.py` on a table of --rows rows, then sends "test" for every recommendation of that
scan --rounds times. Each reply is timed from its request; the report gives the median per
test alias, beside `z_score`, a native test that does the least work of the daemon's road.

--dump FILE writes every reply and every stored test log to FILE as JSON, without what differs
from one run to the next (run ids, times, test ids, the temporary folder; the recorded objects'
ids become stable names; the daemon runs with one hash seed), so that two builds can be
compared record for record. --profile FILE runs the daemon under cProfile and ends it with
"exit", so that the profile is written.

    .venv/bin/python bench/daemon_test_actions.py [--rows 2000] [--rounds 5] [--dump f] [--profile f]
"""

import argparse
import collections
import json
import os
import shutil
import sqlite3
import statistics
import tempfile
import time

from daemon_rescans import Daemon, write_project
from daemon_road import SCRIPT, churn_table

VARYING = ("run_id", "test_started", "test_finished")
DATA_KEYS = ("dataset", "dataset_label", "comparison_dataset", "comparison_dataset_label", "model")


def object_names(recommendations):
    """The recorded objects' ids (which differ from one process to the next) by stable names."""
    names = {}
    for record in recommendations:
        for key in DATA_KEYS:
            value = record["content"]["parameters"].get(key)
            if isinstance(value, int) and value not in names:
                names[value] = f"object-{len(names)}"
    return names


def renamed(value, names):
    if isinstance(value, dict):
        return {key: renamed(item, names) for key, item in value.items()}
    if isinstance(value, list):
        return [renamed(item, names) for item in value]
    if isinstance(value, int) and not isinstance(value, bool) and value in names:
        return names[value]
    return value


def steady(reply, names):
    """A reply without the values that differ from one run to the next: its run id and times,
    the scan's test id, the temporary folder and the recorded objects' ids."""
    result = reply.get("result")
    if reply["type"] == "test_result":
        result = {key: value for key, value in result.items() if key not in VARYING + ("test_id",)}
    steady_reply = {key: value for key, value in reply.items() if key != "test_id"}
    return renamed({**steady_reply, "result": result, "filename": os.path.basename(reply["filename"])}, names)


def stored_logs(database, names):
    with sqlite3.connect(database) as connection:
        rows = connection.execute("SELECT test_name, test_params, result, project, pipeline FROM test_logs "
                                  "ORDER BY rowid").fetchall()
    return [[name, renamed(json.loads(params), names), json.loads(result), project, pipeline]
            for name, params, result, project, pipeline in rows]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dump")
    parser.add_argument("--profile")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="pellar-daemon-tests-")
    try:
        run(args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run(args, folder):
    work, path = write_project(folder, churn_table(args.rows), SCRIPT)
    # A drift test's features and a segment's tags are listed in an order of their own, whatever
    # the texts' hashes; one hash seed still keeps anything else of two runs comparable.
    daemon = Daemon(folder, args.profile and os.path.abspath(args.profile), {"PYTHONHASHSEED": "0"})
    timings, replies, rounds = collections.defaultdict(list), [], []
    ended = False
    try:
        daemon.send({"action": "scan", "path": {"file": path, "workspace": work}})
        recommendations = daemon.reply_of("recommendations", "scan_failure", "recommendation_failure")
        if recommendations["type"] != "recommendations":
            raise SystemExit(f"scan failed: {recommendations}")
        names = object_names(recommendations["result"])
        for _ in range(args.rounds):
            rounds.append(time.perf_counter())
            for record in recommendations["result"]:
                begun = time.perf_counter()
                daemon.send({"action": "test", "test_id": record["test_id"], "path": path,
                             "line_no": record["line_no"], "test_config": record["content"]})
                reply = daemon.reply_of("test_result", "test_failure")
                timings[record["content"]["alias"]].append(time.perf_counter() - begun)
                replies.append(steady(reply, names))
        rounds.append(time.perf_counter())
        ended = True
    finally:
        daemon.close(ended)
    count = len(recommendations["result"])
    print(f"{args.rows} rows, {count} recommended tests, {args.rounds} rounds; "
          f"{sum(r['type'] == 'test_failure' for r in replies)} failures")
    print("  median ms per request: " + ", ".join(
        f"{alias} {1000 * statistics.median(seconds):.1f} ({len(seconds) // args.rounds})"
        for alias, seconds in sorted(timings.items())))
    spans = [later - earlier for earlier, later in zip(rounds, rounds[1:])]
    print(f"  a round of {count} requests: first {spans[0]:.2f} s, last {spans[-1]:.2f} s")
    every = [second for seconds in timings.values() for second in seconds]
    print(f"  all requests: {1000 * sum(every) / len(every):.1f} ms mean, {sum(every):.2f} s in all")
    if args.dump:
        with open(args.dump, "w") as dump:
            json.dump({"replies": replies, "test_logs": stored_logs(os.path.join(folder, "engine.db"), names)}, dump,
                      indent=1, sort_keys=True)


if __name__ == "__main__":
    main()
