import asyncio
import gc
import io
import json
import weakref

import pytest
import zmq

from pellar_navlet.engine.daemons.full.daemon import ExitProgram, driver, handle_message
from pellar_navlet.engine.daemons.utils import DaemonContext


class Recorder:
    def __init__(self, fail_first=0):
        self.sent = []
        self.fail_first = fail_first

    def send_json(self, obj, flags=0, **kwargs):
        if self.fail_first:
            self.fail_first -= 1
            raise ConnectionError("peer went away")
        self.sent.append(json.loads(json.dumps(obj)))


@pytest.fixture
def context():
    return DaemonContext(publisher=Recorder(), telemetry=None)


class TestHandleMessage:
    def test_is_a_coroutine_that_asyncio_runs(self, context, capsys):
        assert asyncio.iscoroutine(handle_message({"action": "ping"}, context))
        asyncio.run(handle_message({"action": "ping"}, context))
        assert context.publisher.sent == [{"type": "pong", "result": None}]
        assert capsys.readouterr().out == "Received Message 'ping'\nReceived Ping: {'action': 'ping'}\n"

    def test_exit_raises_exit_program(self, context, capsys):
        with pytest.raises(ExitProgram):
            asyncio.run(handle_message({"action": "exit"}, context))
        assert capsys.readouterr().out == "Received Message 'exit'\nBYE!\n"
        assert context.publisher.sent == []
        assert ExitProgram.__doc__ == "Exception for signalling we should stop handling messages further and exit"
        assert ExitProgram.__bases__ == (Exception,)

    def test_ordinary_handler_error_is_reported_and_answered(self, capsys):
        context = DaemonContext(publisher=Recorder(fail_first=1), telemetry=None)
        asyncio.run(handle_message({"action": "ping"}, context))
        out = capsys.readouterr().out.splitlines()
        assert out[-1] == "Exception in action 'ping': ConnectionError: peer went away"
        assert context.publisher.sent == [{"type": "ping_failure", "result": "peer went away"}]

    def test_awaited_from_python_code(self, context):
        async def caller():
            await handle_message({"action": "ping"}, context)
            await asyncio.sleep(0)
            await handle_message({"action": "ping"}, context)
            return "done"

        assert asyncio.run(caller()) == "done"
        assert len(context.publisher.sent) == 2

    def test_token_guard_drops_requests_without_the_token(self, context, monkeypatch, capsys):
        monkeypatch.setenv("PELLAR_DAEMON_TOKEN", "abc")
        for request in [{"action": "ping"}, {"action": "ping", "token": "abd"}, [1], {"action": "ping", "token": 1}]:
            asyncio.run(handle_message(request, context))
        assert context.publisher.sent == []
        assert capsys.readouterr().out == "Dropped a request without the daemon token.\n" * 4
        asyncio.run(handle_message({"action": "ping", "token": "abc"}, context))
        assert context.publisher.sent == [{"type": "pong", "result": None}]
        assert "abc" not in capsys.readouterr().out


class TestDriver:
    def test_serves_a_real_socket_with_callbacks_between_turns(self, context, capsys):
        zmq_context = zmq.Context()
        sender = zmq_context.socket(zmq.PUB)
        port = sender.bind_to_random_port("tcp://127.0.0.1")
        subscriber = zmq_context.socket(zmq.SUB)
        subscriber.setsockopt(zmq.SUBSCRIBE, b"")
        subscriber.connect(f"tcp://127.0.0.1:{port}")
        turns = []

        def callback(ctx):
            turns.append(len(ctx.publisher.sent))
            if len(turns) == 1:
                sender.send_json({"action": "ping"})
                sender.send_json({"action": "ping"})
            elif len(ctx.publisher.sent) == 3 and len(turns) < 100:
                sender.send_json({"action": "exit"})

        context.add_polling_callback(callback)
        import time
        time.sleep(0.2)  # let the subscription reach the sender
        try:
            asyncio.run(driver(context, subscriber))
        finally:
            sender.close(0)
            subscriber.close(0)
            zmq_context.term()
        out = capsys.readouterr().out.splitlines()
        assert out[0] == "PELLAR Quillscope Waiting"
        assert out[-1] == "BYE!"
        # pong at start, then one pong per ping; one callback run after each request.
        assert context.publisher.sent == [{"type": "pong", "result": None}] * 3
        assert turns[-2:] == [2, 3]


class TestDaemonContext:
    def test_components_are_built_once_on_first_read(self):
        calls = []
        context = DaemonContext(
            publisher=None, telemetry="t",
            code_scanner_factory=lambda telemetry: calls.append(("scanner", telemetry)) or object(),
            test_recommender_factory=lambda: calls.append("repo") or object(),
            rca_recommender_factory=lambda: calls.append("rca") or object(),
        )
        assert calls == []
        assert context.code_scanner is context.code_scanner
        assert context.recommender_repository is context.recommender_repository
        assert context.rca_recommender is context.rca_recommender
        assert calls == [("scanner", "t"), "repo", "rca"]

    def test_failed_build_is_retried_on_next_read(self):
        attempts = []

        def flaky():
            attempts.append(1)
            if len(attempts) == 1:
                raise RuntimeError("not yet")
            return "repository"

        context = DaemonContext(publisher=None, telemetry=None, test_recommender_factory=flaky)
        with pytest.raises(RuntimeError, match="not yet"):
            context.recommender_repository
        assert context.recommender_repository == "repository"
        assert context.recommender_repository == "repository"
        assert len(attempts) == 2

    def test_result_maps_are_shared_not_copied(self, context):
        assert context.scan_results == {} and context.test_results == {}
        context.scan_results["a.py"] = 1
        context.test_results["t"] = {"x": 1}
        assert context.scan_results == {"a.py": 1}
        assert context.test_results == {"t": {"x": 1}}

    def test_polling_callbacks_run_on_a_copy(self, context):
        order = []

        def first(ctx):
            order.append("first")
            ctx.remove_polling_callback(first)
            ctx.add_polling_callback(late)

        def second(ctx):
            order.append("second")

        def late(ctx):
            order.append("late")

        context.run_polling_callbacks()
        context.add_polling_callback(first)
        context.add_polling_callback(second)
        context.add_polling_callback(second)
        context.remove_polling_callback(print)
        context.run_polling_callbacks()
        assert order == ["first", "second", "second"]
        context.remove_polling_callback(second)
        order.clear()
        context.run_polling_callbacks()
        assert order == ["second", "late"]

    def test_callback_error_stops_the_run(self, context):
        ran = []

        def failing(ctx):
            raise ValueError("boom")

        context.add_polling_callback(failing)
        context.add_polling_callback(lambda ctx: ran.append(1))
        with pytest.raises(ValueError, match="boom"):
            context.run_polling_callbacks()
        assert ran == []

    def test_cycles_through_the_context_are_collected(self):
        class Frame:
            pass

        frame = Frame()
        context = DaemonContext(publisher=None, telemetry=None)
        frame.context = context
        context.scan_results["script.py"] = frame
        context.add_polling_callback(lambda ctx, keep=frame: None)
        alive = weakref.ref(frame)
        del frame, context
        gc.collect()
        assert alive() is None
