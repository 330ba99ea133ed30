import io
import json
import sys

import pytest

from pellar_navlet.engine.daemons.utils import output, publish_json, publish_pong_message


class StreamSpy(io.StringIO):
    def __init__(self):
        super().__init__()
        self.writes = []
        self.flushes = 0

    def write(self, text):
        self.writes.append(text)
        return super().write(text)

    def flush(self):
        self.flushes += 1


class TestOutput:
    @pytest.mark.parametrize("text, written", [("hello", "hello\n"), ("", "\n"), ("line\n", "line\n\n")])
    def test_one_write_to_the_current_stdout_without_flush(self, monkeypatch, text, written):
        spy = StreamSpy()
        monkeypatch.setattr(sys, "stdout", spy)
        output(text)
        assert spy.writes == [written]
        assert spy.flushes == 0

    def test_refuses_non_text(self, monkeypatch):
        spy = StreamSpy()
        monkeypatch.setattr(sys, "stdout", spy)
        with pytest.raises(TypeError):
            output(5)
        assert spy.writes == []


class TestPublishJson:
    def test_calls_send_json_with_the_dictionary_alone(self):
        calls = []

        class Publisher:
            def send_json(self, *args, **kwargs):
                calls.append((args, kwargs))

        message = {"type": "x", "result": [1]}
        publish_json(message, Publisher())
        publish_pong_message(Publisher())
        assert calls[0][0][0] is message and calls[0][1] == {}
        assert list(calls[1][0][0].items()) == [("type", "pong"), ("result", None)]

    def test_protocol_bases_are_interfaces(self):
        from pellar_navlet.engine.daemons.utils import ReceiveJsonProtocol, SendJsonProtocol

        assert SendJsonProtocol.__doc__ == "Protocol for objects that can send JSON-serializable dictionaries."
        assert ReceiveJsonProtocol.__doc__ == "Protocol for objects that can receive JSON objects"
        with pytest.raises(NotImplementedError):
            SendJsonProtocol().send_json({"a": 1})
        with pytest.raises(NotImplementedError):
            ReceiveJsonProtocol().recv_json()


class TestNonFiniteNumbers:
    def test_nan_and_infinity_are_published_as_null_and_the_record_keeps_them(self):
        import math

        import pandas as pd

        from pellar_navlet.engine.entities.scanner import DataframeState

        record = DataframeState(line_no=1, value=pd.DataFrame({"x": [7.5, None, None]})).metadata_json()
        assert math.isnan(record["columns"]["x"]["std"])
        sent = []

        class Publisher:
            def send_json(self, obj):
                sent.append(json.dumps(obj, allow_nan=False))

        publish_json({"type": "metadata", "result": [record, (float("inf"), 1.5)]}, Publisher())
        published = json.loads(sent[0])
        assert published["result"][0]["columns"]["x"]["std"] is None
        assert published["result"][0]["columns"]["x"]["mean"] == 7.5
        assert published["result"][1] == [None, 1.5]
        assert math.isnan(record["columns"]["x"]["std"])
