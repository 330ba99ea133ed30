"""Drive the editor daemon the way the editor extension does, and show what a scan gives.

Starts the daemon on two free loopback ports, subscribes to its replies, sends "scan" for the
churn-model script shipped with the package (or for a script given on the command line), and
prints the lineage of the script's datasets and the ranked test recommendations.

    .venv/bin/python examples/scan_client.py [path/to/script.py]
"""

import importlib.resources
import json
import os
import socket
import subprocess
import sys
import textwrap

import zmq


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Daemon:
    """The daemon process and the extension's two sockets."""

    def __init__(self):
        self.publish_port, self.subscribe_port = free_port(), free_port()
        self.context = zmq.Context()
        self.sender = self.context.socket(zmq.PUB)
        self.sender.bind(f"tcp://127.0.0.1:{self.subscribe_port}")
        self.receiver = self.context.socket(zmq.SUB)
        self.receiver.setsockopt(zmq.SUBSCRIBE, b"")
        self.process = subprocess.Popen(
            [sys.executable, "-P", "-m", "pellar_navlet.engine.daemons.full.daemon",
             "--publish-port", str(self.publish_port), "--subscribe-port", str(self.subscribe_port)],
            stdout=subprocess.DEVNULL)
        self.receiver.connect(f"tcp://127.0.0.1:{self.publish_port}")

    def send(self, request):
        self.sender.send_json(request)

    def reply(self, timeout_ms=120_000):
        if not self.receiver.poll(timeout_ms):
            raise TimeoutError("the daemon did not answer")
        return self.receiver.recv_json()

    def handshake(self):
        assert self.reply(30_000)["type"] == "pong"
        # The daemon's request socket may still be joining: ping until it answers.
        for _ in range(100):
            self.send({"action": "ping"})
            if self.receiver.poll(200):
                self.receiver.recv_json()
                return
        raise TimeoutError("the daemon did not answer a ping")

    def close(self):
        self.send({"action": "exit"})
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.sender.close(linger=0)
        self.receiver.close(linger=0)
        self.context.term()


def show_lineage(reply):
    """Prints the lineage and returns the label it gives each dataset state, by state id."""
    graph = json.loads(reply["result"])
    label = {o["_gvid"]: o.get("label", "") for o in graph["objects"]}
    kind = {o["_gvid"]: o.get("shape") for o in graph["objects"]}
    print("Lineage (dataset <- operation <- dataset):")
    for o in graph["objects"]:
        if "nodes" in o:
            print(f"  inside {o['label']}(): " + ", ".join(label[n] for n in o["nodes"] if kind[n] == "circle"))
    for edge in graph.get("edges", []):
        print(f"  {label[edge['tail']]:>30}  ->  {label[edge['head']]}")
    if reply["scan_error"]:
        error = reply["scan_error"]
        print(f"  the script stopped at line {error['line_number']}: {error['type']}: {error['message']}")
    # A dataset node is named "node_" and its state id without dashes.
    return {o["name"][len("node_"):]: o.get("label", "") for o in graph["objects"]
            if kind[o["_gvid"]] == "circle" and o.get("name", "").startswith("node_")}


def binding_label(binding, state_labels):
    """The name of one bound dataset or model: the lineage's label for its state where the lineage
    shows it (several states of one line share their variable names; the lineage marks the later
    ones with backquotes), otherwise the variable names the state goes by."""
    state = str(binding.get("state_id", "")).replace("-", "")
    if state in state_labels:
        return state_labels[state]
    return "/".join(binding.get("names") or ["?"])


def tested_datasets(record, state_labels):
    """What a recommendation runs on, such as "X_train, y_train vs X_test, y_test (model: model)"."""
    bindings = ((record.get("content") or {}).get("metadata") or {}).get("parameters") or {}
    tested, compared, models = [], [], []
    for parameter, binding in bindings.items():
        name = binding_label(binding, state_labels)
        if parameter.startswith("comparison_"):
            compared.append(name)
        elif "model" in parameter:
            models.append(name)
        else:
            tested.append(name)
    text = ", ".join(tested) or "-"
    if compared:
        text += " vs " + ", ".join(compared)
    if models:
        text += " (model: " + ", ".join(models) + ")"
    return text


def show_recommendations(reply, state_labels):
    records = reply["result"]
    print(f"\n{reply['msg']}: {len(records)} recommended tests, ranked")
    width = max([len("test")] + [len(r["pellar_api"]) for r in records])
    print(f"  {'rank':>4}  {'line':>4}  {'test':<{width}}  dataset(s) tested")
    for record in records:
        print(f"  {record['rank']:>4}  {record['line_no']:>4}  {record['pellar_api']:<{width}}  "
              f"{tested_datasets(record, state_labels)}")
    # Each test's description once, below the table, rather than on every row.
    descriptions = {}
    for record in records:
        descriptions.setdefault(record["pellar_api"], record["description"])
    if descriptions:
        print("\nWhat each test checks:")
    for test, description in descriptions.items():
        print(textwrap.fill(description, width=110, initial_indent=f"  {test:<{width}}  ",
                            subsequent_indent=" " * (width + 4)))


def main():
    if len(sys.argv) > 1:
        script = sys.argv[1]
    else:
        script = str(importlib.resources.files("pellar_navlet.data") / "examples" / "churn" / "train.py")
    daemon = Daemon()
    try:
        daemon.handshake()
        print(f"Scanning {script}\n")
        # The extension sends the editor's workspace folder; here, the script's own folder.
        workspace = os.path.dirname(os.path.abspath(script))
        daemon.send({"action": "scan", "path": {"file": script, "workspace": workspace}})
        reply = daemon.reply()
        if reply["type"] != "df_lineage":
            print(f"The scan failed: {reply['result']}")
            return 1
        state_labels = show_lineage(reply)
        reply = daemon.reply()
        if reply["type"] != "recommendations":
            print(f"No recommendations: {reply['result']}")
            return 1
        show_recommendations(reply, state_labels)
        return 0
    finally:
        daemon.close()


if __name__ == "__main__":
    sys.exit(main())
