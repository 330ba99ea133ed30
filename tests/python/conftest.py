import atexit
import contextlib
import http.server
import json
import os
import shutil
import sys
import tempfile
import threading
import time

import pytest

from loopback import unused_port


def _private_user_folders():
    """Per-user data and configuration folders of this test process's own, so that parallel
    workers never share the library database, the telemetry id or the session key that a
    test without a private home would otherwise write into the real user's folders."""
    worker = os.environ.get("PYTEST_XDIST_WORKER", "main")
    folder = tempfile.mkdtemp(prefix=f"pellar-tests-{worker}-")
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    os.environ["XDG_DATA_HOME"] = os.path.join(folder, "data")
    os.environ["XDG_CONFIG_HOME"] = os.path.join(folder, "config")


_private_user_folders()


def _give_the_worker_main_module_a_file():
    """An xdist worker runs under execnet's bootstrap, whose main module has neither a file nor
    a spec; PySpark's Connect package (which Great Expectations imports) takes such a process
    for a doctest run and exits on import. The worker's main module gets pytest's own, as in
    a run without workers."""
    main = sys.modules["__main__"]
    if os.environ.get("PYTEST_XDIST_WORKER") and getattr(main, "__spec__", None) is None and not hasattr(main, "__file__"):
        main.__file__ = os.path.join(os.path.dirname(pytest.__file__), "__main__.py")


_give_the_worker_main_module_a_file()


@pytest.fixture
def private_home(tmp_path, monkeypatch):
    """A per-user home of the test's own: data and configuration folders inside tmp_path."""
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.setenv("XDG_DATA_HOME", str(home / "data"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home / "config"))
    return home


# How often a stand-in server's loop looks whether it is asked to stop: `shutdown` waits for
# that look, so the library's half-second default would be a wait in every test's tear-down.
STOP_POLL = 0.02


class StandInDashboard:
    """A local HTTP server standing in for the dashboard: it records every request and
    answers each path from a script (queued answers first, then the path's default)."""

    DEFAULTS = {
        "/api/login": (200, {"accessToken": "session-key-1"}),
        "/api/activities": (201, {"stored": True}),
        "/api/daemon_errors": (200, {}),
    }

    def __init__(self):
        self.requests = []
        self.queued = {}
        self.lock = threading.Lock()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with stand_in.lock:
                    # The target as sent: the server's own path collapses a leading "//".
                    path = self.requestline.split()[1]
                    stand_in.requests.append((path, dict(self.headers), body))
                    queue = stand_in.queued.get(path, [])
                    status, answer = queue.pop(0) if queue else stand_in.DEFAULTS.get(path, (404, {}))
                data = answer if isinstance(answer, bytes) else json.dumps(answer).encode()
                self.send_response(status)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.env = {"DASHBOARD_BASE_URL": self.url, "DASHBOARD_EMAIL": "daemon@example.org",
                    "DASHBOARD_PASSWORD": "s3cret-pass"}
        threading.Thread(target=self.server.serve_forever, args=(STOP_POLL,), daemon=True).start()

    def answer(self, path, *answers):
        """Queues (status, body) answers for `path`; a body of bytes goes out as it is."""
        with self.lock:
            self.queued.setdefault(path, []).extend(answers)

    def paths(self):
        with self.lock:
            return [path for path, _, _ in self.requests]

    def bodies(self, path):
        with self.lock:
            return [json.loads(body) for p, _, body in self.requests if p == path]

    def headers(self, path):
        with self.lock:
            return [headers for p, headers, _ in self.requests if p == path]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def stand_in_dashboard():
    """A stand-in dashboard on loopback; `env` holds the settings that point at it."""
    dashboard = StandInDashboard()
    yield dashboard
    dashboard.close()


@pytest.fixture
def dashboard(stand_in_dashboard, monkeypatch):
    """The stand-in dashboard configured for this process."""
    for name, value in stand_in_dashboard.env.items():
        monkeypatch.setenv(name, value)
    return stand_in_dashboard


@pytest.fixture
def dashboard_down(monkeypatch):
    """A dashboard address on loopback where nothing listens."""
    monkeypatch.setenv("DASHBOARD_BASE_URL", f"http://127.0.0.1:{unused_port()}")
    monkeypatch.setenv("DASHBOARD_EMAIL", "daemon@example.org")
    monkeypatch.setenv("DASHBOARD_PASSWORD", "s3cret-pass")


@pytest.fixture(autouse=True)
def no_dashboard_by_default(monkeypatch):
    """Tests see no dashboard unless they ask for one."""
    for name in ("DASHBOARD_BASE_URL", "DASHBOARD_EMAIL", "DASHBOARD_PASSWORD"):
        monkeypatch.delenv(name, raising=False)


class StandInVendor:
    """A local HTTP server standing in for the three LLM chat services: it answers each
    vendor's route in that vendor's wire format from one script of answers and records
    every request. An answer is ("call", arguments) for a call of the output tool, ("tool",
    name) for a call of the named tool without arguments, ("text", prose) for an answer
    without a call (arguments and prose may be functions of the request's body), or
    ("raw", status, body). Ollama's generate route answers a "text" with its response."""

    ROUTES = {"/v1/chat/completions": "openai", "/v1/messages": "anthropic", "/api/generate": "ollama"}

    def __init__(self):
        self.requests = []
        self.script = []
        self.delay = 0.0
        self.barrier = None  # a threading.Barrier the handlers meet at before answering
        self.hold = None  # a threading.Event the handlers wait for before answering
        self.abandoned = []  # paths of requests whose client left before the answer
        self.lock = threading.Lock()
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                path = self.requestline.split()[1]
                with stand_in.lock:
                    stand_in.requests.append((path, dict(self.headers), json.loads(body)))
                    answer = stand_in.script.pop(0) if stand_in.script else ("raw", 500, {"error": "no answer"})
                    delay = stand_in.delay
                if delay:
                    time.sleep(delay)
                if stand_in.barrier is not None:
                    stand_in.barrier.wait()
                if stand_in.hold is not None:
                    stand_in.hold.wait(timeout=30)
                    # A client that gave up has closed its end: the read sees the end of the stream.
                    self.connection.settimeout(1)
                    try:
                        if self.connection.recv(1) == b"":
                            with stand_in.lock:
                                stand_in.abandoned.append(path)
                            return
                    except OSError:
                        pass
                status, data = stand_in.encode(stand_in.vendor_of(path), answer, json.loads(body))
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data)
                except OSError:
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.env = {"PELLAR_OPENAI_BASE_URL": self.url, "PELLAR_ANTHROPIC_BASE_URL": self.url,
                    "PELLAR_GEMINI_BASE_URL": self.url, "PELLAR_OLLAMA_BASE_URL": self.url}
        threading.Thread(target=self.server.serve_forever, args=(STOP_POLL,), daemon=True).start()

    def vendor_of(self, path):
        if path.startswith("/v1beta/models/") and path.endswith(":generateContent"):
            return "google"
        return self.ROUTES.get(path)

    def encode(self, vendor, answer, request):
        kind = answer[0]
        if kind in ("call", "text") and callable(answer[1]):
            answer = (kind, answer[1](request))
        if kind == "raw":
            status, body = answer[1], answer[2]
            return status, body if isinstance(body, bytes) else json.dumps(body).encode()
        number = len(self.requests)
        if kind == "tool":
            kind, name, answer = "call", answer[1], ("call", {})
        else:
            name = "final_result"
        if vendor == "openai":
            message = {"role": "assistant", "content": answer[1] if kind == "text" else None}
            if kind == "call":
                message["tool_calls"] = [{"id": f"call_{number}", "type": "function", "function": {
                    "name": name, "arguments": json.dumps(answer[1])}}]
            body = {"id": f"chatcmpl-{number}", "object": "chat.completion", "choices": [
                {"index": 0, "message": message, "finish_reason": "stop"}],
                "usage": {"prompt_tokens": 100, "completion_tokens": 20}}
        elif vendor == "anthropic":
            block = ({"type": "tool_use", "id": f"toolu_{number}", "name": name, "input": answer[1]}
                     if kind == "call" else {"type": "text", "text": answer[1]})
            body = {"id": f"msg_{number}", "type": "message", "role": "assistant", "content": [block],
                    "usage": {"input_tokens": 100, "output_tokens": 20}}
        elif vendor == "ollama":
            body = {"model": request.get("model"), "response": answer[1], "done": True}
        elif vendor == "google":
            part = ({"functionCall": {"name": name, "args": answer[1]}} if kind == "call"
                    else {"text": answer[1]})
            body = {"candidates": [{"content": {"role": "model", "parts": [part]}, "finishReason": "STOP"}],
                    "usageMetadata": {"promptTokenCount": 100, "candidatesTokenCount": 20}}
        else:
            return 404, b"{}"
        return 200, json.dumps(body).encode()

    def answer(self, *answers):
        with self.lock:
            self.script.extend(answers)

    def reset(self):
        """Forgets the answers still scripted and the requests recorded, as on a new stand-in."""
        with self.lock:
            self.requests.clear()
            self.script.clear()
            self.abandoned.clear()
            self.delay, self.barrier, self.hold = 0.0, None, None

    def bodies(self):
        with self.lock:
            return [body for _, _, body in self.requests]

    def headers(self):
        with self.lock:
            return [headers for _, headers, _ in self.requests]

    def paths(self):
        with self.lock:
            return [path for path, _, _ in self.requests]

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def stand_in_vendor(monkeypatch):
    """A stand-in LLM vendor on loopback, with the base-address settings pointing at it."""
    vendor = StandInVendor()
    for name, value in vendor.env.items():
        monkeypatch.setenv(name, value)
    yield vendor
    vendor.close()


@pytest.fixture(scope="module")
def module_vendor():
    """One stand-in LLM vendor for the cases of a module (`shared_vendor` gives it to a case)."""
    vendor = StandInVendor()
    yield vendor
    vendor.close()


@pytest.fixture
def shared_vendor(module_vendor, monkeypatch):
    """The module's stand-in vendor as a fresh one: no answer scripted, no request recorded,
    and the base-address settings pointing at it. For cases that do not test the vendor's own
    start or end."""
    module_vendor.reset()
    for name, value in module_vendor.env.items():
        monkeypatch.setenv(name, value)
    yield module_vendor
    module_vendor.reset()


LLM_VARIABLES = ("PELLAR_LLM_ENABLED", "AGENT_API_KEY", "GOOGLE_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
                 "PELLAR_OPENAI_BASE_URL", "PELLAR_ANTHROPIC_BASE_URL", "PELLAR_GEMINI_BASE_URL",
                 "PELLAR_OLLAMA_BASE_URL")


@pytest.fixture(scope="session", autouse=True)
def parallel_loops_in_the_test_thread():
    """joblib's parallel loops (scikit-learn's forests and searches among them, the library's
    default forest with all cores too) run their tasks one after another in the test's own
    thread. scikit-learn's threaded tasks each swap the process's warning filters in and out
    (`warnings.catch_warnings`, which is not safe across threads): one task's reset can empty
    the very list another task has just put back, the test's own, and then every later loop of
    the test warns that its tasks were not given scikit-learn's configuration, while the test's
    warnings no longer raise. A loop that names its backend (processes) keeps it."""
    import joblib

    with joblib.parallel_config(backend="sequential"):
        yield


@pytest.fixture(autouse=True)
def no_llm_by_default(monkeypatch):
    """Tests see no LLM key, switch or vendor address unless they set one, and no agent
    built by an earlier test."""
    for name in LLM_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    from pellar_navlet.agent.implementations import PydanticCodeFixAgentProvider
    from pellar_navlet.agent.implementations.code_reconciliation_agents import PydanticCodeReconciliationAgentProvider
    from pellar_navlet.agent.implementations.pydantic_documentation_agents import PydanticDocumentationAgentProvider
    from pellar_navlet.agent.providers import CodeAssessmentProvider

    providers = (PydanticCodeFixAgentProvider, PydanticCodeReconciliationAgentProvider, CodeAssessmentProvider,
                 PydanticDocumentationAgentProvider)
    for provider in providers:
        provider.reset()
    yield
    for provider in providers:
        provider.reset()


# Fixtures that make a test long on its own (the Spark tests start a JVM, the install tests
# build the package): their tests are collected first, so that a parallel run starts them
# at once instead of waiting on them at its end (scripts/test.sh keeps xdist from reordering
# the modules by size). The Spark tests come before the install tests, so that a worker runs
# its Spark modules in a row and stops its JVM once, after them (tests/python/spark/conftest.py).
LONG_FIXTURES = ("spark", "installed")

# The modules that took longest in a measured run, longest first. Within its group (the Spark
# tests, the install tests, the rest) each goes out ahead of the modules not named, which keep
# the order of the collection: a worker that takes a long module near the end of a run would go
# on alone for minutes after the others had run out of work; taken first, the long modules end
# while the short ones still fill the other workers. Only the order depends on this list.
LONG_MODULES = (
    "spark/test_spark_outlier_rule.py",
    "spark/test_spark_handlers.py",
    "spark/test_simple_spark_dataset.py",
    "spark/test_spark_date_splits.py",
    "spark/test_spark_recommender_handlers.py",
    "spark/test_spark_drift_batch.py",
    "spark/test_spark_stays_inside_spark.py",
    "spark/test_spark_dataset_trees.py",
    "spark/test_spark_outliers_beside_one_value.py",
    "spark/test_spark_drift_distance_chance.py",
    "spark/test_spark_date_and_time_features.py",
    "spark/test_spark_scans_on_ordinary_tables.py",
    "spark/test_spark_category_chance.py",
    "spark/test_spark_pandas_case_table.py",
    "spark/test_spark_metric_tree_levels.py",
    "spark/test_spark_scans_parity.py",
    "spark/test_spark_user_road_files.py",
    "spark/test_spark_rate_trees.py",
    "spark/test_spark_categorical_drift_sides.py",
    "spark/test_spark_decimal_amounts.py",
    "spark/test_spark_user_road.py",
    "spark/test_spark_user_road_clean.py",
    "spark/test_spark_odd_column_names.py",
    "spark/test_spark_rca_bias_bound_chance.py",
    "spark/test_spark_rca_bias_diluted_root.py",
    "spark/test_spark_rca_accuracy_chance.py",
    "spark/test_spark_rca_accuracy_diluted.py",
    "spark/test_spark_rca_accuracy_scan.py",
    "spark/test_spark_data_scans_weigh_chance.py",
    "spark/test_spark_rca_scans.py",
    # Their trees grown with each side alone are kept (spark/recorded_trees.py): 30-40 s each.
    "spark/test_spark_drift_trees_side_by_side.py",
    "spark/test_spark_drift_trees.py",
    "spark/test_spark_drift_tree_levels.py",
    "spark/test_spark_metric_trees_side_by_side.py",
    "engine/daemons/test_daemon_road_shapes_more.py",
    "engine/daemons/test_daemon_road_shapes.py",
    "engine/daemons/test_scan_isolation.py",
    "engine/daemons/test_daemon_road_users_seeds.py",
    "engine/daemons/test_daemon_road_shapes_further_fitted.py",
    "engine/daemons/test_daemon_road_users_fresh.py",
    "engine/daemons/test_daemon_road_shapes_further_prepared.py",
    "core/snapshots/test_category_scan_memory.py",
    "core/projects/test_frames_of_many_shapes.py",
    "engine/daemons/test_daemon_survives.py",
    "engine/daemons/test_daemon_road_users_customers.py",
    "engine/daemons/test_daemon_road_users_pipelines.py",
    "engine/daemons/test_vendor_waits_and_secrets.py",
    "engine/daemons/test_daemon_road_users_tables.py",
    "core/projects/test_planted_and_clean_tables.py",
    "core/projects/test_tables_read_from_files.py",
    "core/measures/test_ks_distribution.py",
    "core/projects/test_distribution_change_on_few_values.py",
    "core/projects/test_bias_sources_scan.py",
    "core/projects/test_distribution_change_on_wide_tables.py",
    "core/algorithms/test_eda_decisiontree.py",
)


# Modules outside those groups that take longer on one worker than a worker's share of the
# Spark tests: ranked after the Spark tests, they would start only once every Spark module had
# gone out, and end minutes after the rest of the run. They go out first, longest first; a
# worker that takes one runs its Spark modules, if any come to it, in a row after it.
FIRST_MODULES = (
    "engine/daemons/test_daemon_road_shapes_written.py",
    "engine/daemons/test_daemon_road_shapes_prepared.py",
    "engine/daemons/test_daemon_road_shapes_split.py",
)


def pytest_collection_modifyitems(items):
    root = os.path.dirname(__file__)
    first = {name: place for place, name in enumerate(FIRST_MODULES)}
    longest = {name: place for place, name in enumerate(LONG_MODULES)}

    def rank(item):
        names = getattr(item, "fixturenames", ())
        group = next((i for i, name in enumerate(LONG_FIXTURES) if name in names), len(LONG_FIXTURES))
        module = os.path.relpath(str(item.path), root).replace(os.sep, "/")
        return first.get(module, len(first)), group, longest.get(module, len(longest))

    items.sort(key=rank)


@contextlib.contextmanager
def library_at(path):
    """This process pointed at the library database file `path` while the block runs."""
    from pellar_navlet.core.db.models import session as module

    previous = module.get_dsn()
    module._use_dsn(f"sqlite:///{path}")
    factory = module.get_session()
    try:
        yield path
    finally:
        factory.close()
        module._use_dsn(previous)


@pytest.fixture
def library_file(tmp_path):
    """This process pointed at a fresh library database file; yields the file's path."""
    with library_at(tmp_path / "library.db") as path:
        yield path


@pytest.fixture(scope="module")
def module_library(tmp_path_factory):
    """A library database file shared by the tests of one module, for what they only read (a
    snapshot that each test scans); a test that asks for `library_file` has its own meanwhile."""
    with library_at(tmp_path_factory.mktemp("library") / "library.db") as path:
        yield path


class RunTimes:
    """The time each module took, and when each worker started and ended its last test. A parallel
    run's wall is its busiest worker's: the summary shows whether the workers ended together and
    which modules make up the long chains, so that the order of the collection can be weighed."""

    SHOWN = 25

    def __init__(self):
        self.started = time.monotonic()
        self.modules = {}
        self.workers = {}

    def add(self, report):
        module = report.nodeid.split("::", 1)[0]
        self.modules[module] = self.modules.get(module, 0.0) + report.duration
        node = getattr(report, "node", None)
        name = getattr(getattr(node, "gateway", None), "id", None) or "main"
        busy, _ = self.workers.get(name, (0.0, 0.0))
        self.workers[name] = (busy + report.duration, time.monotonic() - self.started)

    def write(self, terminal):
        if not self.modules:
            return
        terminal.write_sep("=", f"slowest {min(self.SHOWN, len(self.modules))} modules (set-up, calls and tear-down)")
        for module, seconds in sorted(self.modules.items(), key=lambda item: -item[1])[:self.SHOWN]:
            terminal.write_line(f"{seconds:8.2f}s {module}")
        for name, (busy, ended) in sorted(self.workers.items()):
            terminal.write_line(f"worker {name}: {busy:.0f} s in tests, its last test ended {ended:.0f} s after the start")


_run_times = RunTimes()


def pytest_runtest_logreport(report):
    # On a parallel run the controller hears every worker's reports; a worker's own are not kept.
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        _run_times.add(report)


def pytest_terminal_summary(terminalreporter):
    if not os.environ.get("PYTEST_XDIST_WORKER"):
        _run_times.write(terminalreporter)
