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
import time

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
            [sys.executable, "-m", "pellar_navlet.engine.daemons.full.daemon",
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


def show_recommendations(reply):
    print(f"\n{reply['msg']}: {len(reply['result'])} recommended tests, ranked")
    print(f"  {'rank':>4}  {'test':<32} {'line':>4}  what it checks")
    for record in reply["result"]:
        print(f"  {record['rank']:>4}  {record['pellar_api']:<32} {record['line_no']:>4}  {record['description']}")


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
        show_lineage(reply)
        reply = daemon.reply()
        if reply["type"] != "recommendations":
            print(f"No recommendations: {reply['result']}")
            return 1
        show_recommendations(reply)
        return 0
    finally:
        daemon.close()


if __name__ == "__main__":
    sys.exit(main())
