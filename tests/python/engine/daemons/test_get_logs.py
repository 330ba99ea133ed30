import asyncio
import datetime
import types
import uuid

import pytest

from pellar_navlet.engine.daemons.full.daemon import handle_message
from pellar_navlet.engine.daemons.utils import DaemonContext, publish_logs
from pellar_navlet.engine.db import db
from pellar_navlet.engine.implementations.db import SQLiteStorageTestLogs

DAY = datetime.datetime(2024, 5, 6, 7, 8, 9)


def result(name, started, project=None):
    return types.SimpleNamespace(
        run_id=uuid.uuid4(), test_name=name, test_params={"threshold": 3}, test_started=started,
        test_finished=started + datetime.timedelta(seconds=2), result=None, project=project, pipeline=None)


@pytest.fixture
def stored_logs(tmp_path):
    """A database file holding three test logs, and its URL."""
    url = f"sqlite:///{tmp_path / 'engine.db'}"
    db._use_dsn(url)
    SQLiteStorageTestLogs().store([
        result("z_score", DAY), result("z_score", DAY + datetime.timedelta(days=1)), result("drift", DAY, "p")])
    yield url
    db._use_dsn("sqlite://")


class Recorder:
    def __init__(self):
        self.sent = []

    def send_json(self, obj, flags=0, **kwargs):
        self.sent.append(obj)


def test_publish_logs_sends_the_matching_records(stored_logs):
    publisher = Recorder()
    publish_logs({"test_name": "z_score", "test_started_gt": "2024-05-07"}, publisher)
    [reply] = publisher.sent
    assert list(reply) == ["type", "result"] and reply["type"] == "test_logs"
    assert [(r["test_name"], r["test_started"]) for r in reply["result"]] == [("z_score", "2024-05-07 07:08:09.000000")]


def test_publish_logs_with_an_unknown_filter_publishes_nothing(stored_logs):
    publisher = Recorder()
    with pytest.raises(TypeError, match="'test_name_ne'"):
        publish_logs({"test_name_ne": "x"}, publisher)
    assert publisher.sent == []


def test_the_get_logs_action_answers_from_the_database(stored_logs, capsys):
    context = DaemonContext(publisher=Recorder(), telemetry=None)
    asyncio.run(handle_message({"action": "get_logs", "query_args": {"project": "p"}}, context))
    assert [r["test_name"] for r in context.publisher.sent[0]["result"]] == ["drift"]


def test_get_logs_over_the_channel_with_filters_and_a_bad_filter(stored_logs, start_daemon):
    daemon = start_daemon(env={"PELLAR_DSN": stored_logs})
    daemon.handshake()
    daemon.send({"action": "get_logs", "query_args": {}})
    assert len(daemon.reply()["result"]) == 3
    daemon.send({"action": "get_logs", "query_args": {"test_name_in": ["z_score"], "test_started_le": "2024-05-06 23"}})
    reply = daemon.reply()
    assert reply["type"] == "test_logs"
    assert [(r["test_name"], r["test_finished"]) for r in reply["result"]] == [("z_score", "2024-05-06 07:08:11.000000")]

    daemon.send({"action": "get_logs", "query_args": {"test_name; DROP TABLE test_logs": 1}})
    assert daemon.reply() == {
        "type": "get_logs_failure", "result": "get() got unexpected keyword argument 'test_name; DROP TABLE test_logs'"}
    daemon.send({"action": "get_logs"})
    assert daemon.reply()["type"] == "get_logs_failure"

    daemon.send({"action": "get_logs", "query_args": {"project": "p"}})
    assert [r["project"] for r in daemon.reply()["result"]] == ["p"]
    daemon.send({"action": "exit"})
    assert daemon.wait() == 0


def test_a_log_without_a_finish_time_is_sent_with_null(stored_logs):
    unfinished = result("pending", DAY)
    unfinished.test_finished = None
    SQLiteStorageTestLogs().store([unfinished])
    publisher = Recorder()
    publish_logs({"test_name": "pending"}, publisher)
    [record] = publisher.sent[0]["result"]
    assert (record["test_started"], record["test_finished"]) == ("2024-05-06 07:08:09.000000", None)


def test_get_logs_with_a_lone_surrogate_over_the_channel_is_answered_with_a_sentence(stored_logs, start_daemon):
    # JSON's "\udc80" escape carries a lone surrogate, which no stored text can hold.
    daemon = start_daemon(env={"PELLAR_DSN": stored_logs})
    daemon.handshake()
    for query_args, sentence in [
        ({"test_name": "z_sc\udc80ore"}, "The filter value 'z_sc\\udc80ore' holds a lone surrogate"),
        ({"test_name_in": ["z_score", "\udc80"]}, "The filter value '\\udc80' holds a lone surrogate"),
        ({"test_name\udc80": "x"}, "get() got unexpected keyword argument 'test_name\\udc80'"),
    ]:
        daemon.send({"action": "get_logs", "query_args": query_args})
        reply = daemon.reply()
        assert reply["type"] == "get_logs_failure" and sentence in reply["result"], reply
        assert "bad_cast" not in reply["result"]
    daemon.send({"action": "get_logs", "query_args": {"test_name": "z_score"}})
    assert [r["test_name"] for r in daemon.reply()["result"]] == ["z_score", "z_score"]
    daemon.send({"action": "exit"})
    assert daemon.wait() == 0
