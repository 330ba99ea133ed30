"""Every public function and method of the package (those its modules define and the native
ones they re-export), called with wrong-typed arguments (None, NaN, a float, a text, an empty
list, a frame without columns, a Series, a list, a dict, a huge int, a complex column): no
call ends the process, and every failure is a Python exception with a sentence.

The calls run in child processes, in batches side by side: a native abort fails its batch
and names the call it was making, instead of ending the test run. The modules left out, and
why, are listed in fuzz_child.SKIPPED_MODULES."""

import concurrent.futures
import json
import os
import resource
import subprocess
import sys

CHILD = os.path.join(os.path.dirname(__file__), "fuzz_child.py")
BATCHES = 3
BATCH_TIMEOUT = 600  # seconds; a batch that takes longer holds a call that blocks (a quiet machine needs about 40)


def limit_memory():
    # A call that tries to allocate without bound gets a MemoryError, not the machine.
    limit = 8 * 1024**3
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def run_batch(batch, folder):
    progress = os.path.join(folder, f"progress-{batch}.txt")
    report = os.path.join(folder, f"report-{batch}.json")
    env = dict(os.environ, HOME=folder, XDG_DATA_HOME=os.path.join(folder, "data"),
               XDG_CONFIG_HOME=os.path.join(folder, "config"), PELLAR_DSN=f"sqlite:///{folder}/engine-{batch}.db",
               PYTHONWARNINGS="ignore")
    try:
        child = subprocess.run([sys.executable, CHILD, str(batch), str(BATCHES), progress, report], cwd=folder, env=env,
                               capture_output=True, text=True, timeout=BATCH_TIMEOUT, preexec_fn=limit_memory)
        status = child.returncode
        stderr = child.stderr
    except subprocess.TimeoutExpired:
        status, stderr = "timed out", ""
    calls = []
    if os.path.exists(progress):
        with open(progress) as written:
            calls = written.read().splitlines()
    last = calls[-1] if calls else "(before the first call)"
    if status != 0:
        return [{"call": last, "error": f"the batch ended with {status}", "text": stderr[-1500:]}], len(calls)
    with open(report) as written:
        return json.load(written), len(calls)


def test_wrong_arguments_to_every_public_callable_raise_python_errors(tmp_path):
    with concurrent.futures.ThreadPoolExecutor(BATCHES) as pool:
        results = list(pool.map(lambda batch: run_batch(batch, str(tmp_path)), range(BATCHES)))
    failures = [failure for found, _ in results for failure in found]
    calls = sum(count for _, count in results)
    assert calls > 40000, f"only {calls} calls were made"
    assert failures == [], json.dumps(failures, indent=1)
