"""The editor daemon's whole road on a churn-model script, against running the script plainly.

A churn table of --rows rows (identifier and e-mail texts, a sign-up date, an age in whole years
with missing cells, a region and a plan, an income and a fee, the tenure and the 0/1 label) is
written to CSV in a temporary folder beside a script that loads it (`pd.read_csv`), cleans it in a
function, filters it, splits it (`train_test_split`) and fits a `LogisticRegression`. Timed:

  plain   `python script.py` in a fresh process (start-up and imports included; the start-up and
          imports alone are timed apart);
  scan    `DebuggerCodeScanner().scan_code(source)` in this process, in the CSV's folder;
  tests   every recommended test (`generate_recommendations` over the packaged pool, then
          `run_test` for each, as the daemon's "test" action runs one);
  rca     the root-cause analysis of each failed test that carries an "rca_config" (`run_rca`,
          then `format_rca_results`).

This process has pandas and scikit-learn loaded before the scan, as a daemon that has served a
scan has. Each stage's peak resident memory is given above the process's size when it starts
(the kernel's peak counter is reset then), the whole road's above the size before the scan; the
plain run's is its whole peak. Both databases are
in memory and the per-user folders are temporary, so the run leaves nothing behind.

    .venv/bin/python bench/daemon_road.py [--rows 200000] [--slowest 5]
"""

import argparse
import contextlib
import io
import json
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

SCRIPT = """\
import pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

raw = pd.read_csv("customers.csv", parse_dates=["signup"])


def clean(frame):
    frame = frame.copy()
    frame["age"] = frame["age"].fillna(frame["age"].median())
    frame["email"] = frame["email"].str.lower()
    frame["income"] = frame["income"].round(2)
    return frame


data = clean(raw)
data = data[data["age"] >= 18]
features = data[["age", "income", "tenure", "monthly_fee"]]
target = data["churned"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
"""

IMPORTS_ONLY = "import pandas, sklearn.linear_model, sklearn.model_selection"


def churn_table(rows, seed=0):
    rng = np.random.default_rng(seed)
    age = pd.array(rng.integers(16, 80, rows), dtype="Int64")
    age[rng.random(rows) < 0.03] = pd.NA
    tenure = rng.integers(0, 20, rows)
    region = rng.choice(["north", "south", "east", "west"], rows)
    plan = rng.choice(["basic", "plus", "pro"], rows, p=[0.5, 0.3, 0.2])
    fee = np.select([plan == "basic", plan == "plus"], [5.0, 10.0], 20.0) + rng.normal(0.0, 0.5, rows).round(2)
    logit = -1.0 + 0.03 * (45 - np.nan_to_num(age.to_numpy(dtype=float, na_value=np.nan), nan=45)) \
        - 0.08 * tenure + (region == "north") * 1.2
    signup = pd.Timestamp("2020-01-01") + pd.to_timedelta(rng.integers(0, 1500, rows), unit="D")
    ids = np.char.add("c", np.char.zfill(np.arange(rows).astype(str), 7))
    return pd.DataFrame({
        "customer_id": ids, "email": np.char.add(ids, "@example.com"), "signup": signup.strftime("%Y-%m-%d"),
        "age": age, "region": region, "plan": plan, "income": rng.normal(52.0, 12.0, rows).round(2),
        "monthly_fee": fee, "tenure": tenure,
        "churned": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def status_mb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def measured(call):
    """(seconds, peak MB above the size at the start, peak MB, result) of one call."""
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    base = status_mb("VmRSS")
    started = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - started
    peak = status_mb("VmHWM")
    return seconds, peak - base, peak, result


def plain_run(command, folder):
    """(seconds, peak MB) of one fresh Python process."""
    started = time.perf_counter()
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - started
    if os.waitstatus_to_exitcode(status) != 0:
        raise SystemExit(f"{command} failed: {process.stderr.read().decode()}")
    process.stderr.close()
    return seconds, usage.ru_maxrss / 1024.0


def issue_count(result):
    issues = (result or {}).get("issues") if isinstance(result, dict) else None
    if isinstance(issues, dict):
        return sum(len(v) if isinstance(v, (list, dict)) else 1 for v in issues.values())
    return len(issues) if isinstance(issues, list) else 0


def bound_names(record):
    bindings = ((record.get("content") or {}).get("metadata") or {}).get("parameters") or {}
    return ", ".join(f"{parameter}={'/'.join(binding.get('names') or ['?'])}" for parameter, binding in bindings.items())


def first_line(error):
    return f"{type(error).__name__}: {str(error).strip().splitlines()[0] if str(error).strip() else ''}"[:160]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=200_000)
    parser.add_argument("--slowest", type=int, default=5, help="how many of the slowest tests and RCAs to list")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="pellar-daemon-road-")
    os.environ.update(PELLAR_DSN="sqlite://", PELLAR_NAVLET_DSN="sqlite://",
                      XDG_DATA_HOME=os.path.join(folder, "data"), XDG_CONFIG_HOME=os.path.join(folder, "config"))
    try:
        road(args, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def road(args, folder):
    work = os.path.join(folder, "project")
    os.makedirs(work)
    table = churn_table(args.rows)
    table.to_csv(os.path.join(work, "customers.csv"), index=False)
    with open(os.path.join(work, "train.py"), "w") as script:
        script.write(SCRIPT)

    imports_seconds, _ = plain_run([sys.executable, "-c", IMPORTS_ONLY], work)
    plain_seconds, plain_peak = plain_run([sys.executable, "train.py"], work)

    import sklearn.linear_model  # noqa: F401  (loaded as in a daemon that has served a scan)
    import sklearn.model_selection  # noqa: F401
    from pellar_navlet.engine.daemons.request_handlers.handlers import run_test
    from pellar_navlet.engine.daemons.utils import (default_test_recommender_repo_factory, format_rca_results,
                                                    generate_recommendations, run_rca)
    from pellar_navlet.engine.implementations.rca import PellarRCARecommender
    from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

    logging.disable(logging.WARNING)
    os.chdir(work)
    stages = {}
    road_base = status_mb("VmRSS")
    with contextlib.redirect_stdout(io.StringIO()):
        stages["scan"] = measured(lambda: DebuggerCodeScanner().scan_code(SCRIPT))
    scan = stages["scan"][-1]
    repository = default_test_recommender_repo_factory()
    stages["recommend"] = measured(lambda: generate_recommendations(repository, scan))
    recommendations = stages["recommend"][-1]

    recommender = PellarRCARecommender()
    errors, failed, test_times, rca_times = [], [], [], []

    def run_every_test():
        for record in recommendations:
            started = time.perf_counter()
            try:
                result = run_test(scan, recommender, record["line_no"], json.loads(json.dumps(record["content"])),
                                  None)
            except Exception as error:  # the road goes on, as the daemon replies with the error and goes on
                errors.append((f"test {record['pellar_api']} line {record['line_no']} ({bound_names(record)})",
                               first_line(error)))
                continue
            finally:
                test_times.append((time.perf_counter() - started, record["pellar_api"], record["line_no"]))
            if issue_count(result.get("result")):
                failed.append((record, result))

    def run_every_rca():
        tried = done = 0
        for record, result in failed:
            if not result.get("rca_config"):
                continue
            tried += 1
            started = time.perf_counter()
            try:
                format_rca_results(run_rca(scan, json.loads(json.dumps(record["content"])), result["rca_config"]))
                done += 1
            except Exception as error:
                errors.append((f"rca {record['pellar_api']} line {record['line_no']} ({bound_names(record)})",
                               first_line(error)))
            finally:
                rca_times.append((time.perf_counter() - started, record["pellar_api"], record["line_no"]))
        return tried, done

    with contextlib.redirect_stdout(io.StringIO()):
        stages["tests"] = measured(run_every_test)
        stages["rca"] = measured(run_every_rca)
    rcas_tried, rcas = stages["rca"][-1]

    csv_mb = os.path.getsize(os.path.join(work, "customers.csv")) / 2**20
    print(f"{args.rows} rows x {table.shape[1]} columns ({csv_mb:.0f} MB of CSV), script of "
          f"{SCRIPT.count(chr(10))} lines; {len(recommendations)} tests recommended, {len(failed)} failed, "
          f"{rcas} RCAs run, {len(errors)} errors")
    print(f"  {'stage':<30} {'seconds':>9} {'peak MB':>9} {'x plain':>8}")
    print(f"  {'plain python train.py':<30} {plain_seconds:>9.2f} {plain_peak:>9.0f} {1:>7.2f}x")
    print(f"  {'  of which start-up, imports':<30} {imports_seconds:>9.2f} {'':>9} "
          f"{imports_seconds / plain_seconds:>7.2f}x")
    road_seconds = 0.0
    for name, label in (("scan", "scan (trace the script)"), ("recommend", "recommend"),
                        ("tests", f"run {len(recommendations)} tests"), ("rca", f"RCA of {rcas_tried} failed tests")):
        seconds, peak, _, _ = stages[name]
        road_seconds += seconds
        print(f"  {label:<30} {seconds:>9.2f} {peak:>9.0f} {seconds / plain_seconds:>7.2f}x")
    print(f"  {'whole road':<30} {road_seconds:>9.2f} {max(s[2] for s in stages.values()) - road_base:>9.0f} "
          f"{road_seconds / plain_seconds:>7.2f}x")
    print("failed: " + ", ".join(f"{record['pellar_api']} line {record['line_no']} ({issue_count(result['result'])})"
                                 for record, result in failed))
    for title, times in (("slowest tests", test_times), ("slowest RCAs", rca_times)):
        if times and args.slowest:
            print(f"{title}: " + ", ".join(f"{name} line {line} {seconds:.2f} s"
                                           for seconds, name, line in sorted(times, reverse=True)[:args.slowest]))
    if errors:
        print("errors:")
        for where, message in errors:
            print(f"  {where}: {message}")


if __name__ == "__main__":
    main()
