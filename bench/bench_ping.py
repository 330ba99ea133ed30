"""Ping round trips through the daemon's channel, against the same loop written in plain Python.

Starts the native daemon and a pure-Python pyzmq daemon doing the same work per request (JSON
decode, dispatch, the two console lines, JSON encode and publish), sends N pings one at a time
from a pyzmq peer and reports the median and p99 round trip and requests per second of each, and
their ratios.

    .venv/bin/python bench/bench_ping.py [--requests 5000]
"""

import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import textwrap
import time

import zmq

PYTHON_DAEMON = textwrap.dedent('''
    import json, sys, zmq
    pub_port, sub_port = int(sys.argv[1]), int(sys.argv[2])
    ctx = zmq.Context()
    pub = ctx.socket(zmq.XPUB); pub.bind(f"tcp://127.0.0.1:{pub_port}")
    print(f"Waiting for subscribers to join on port {pub_port}"); pub.recv()
    sub = ctx.socket(zmq.SUB); sub.connect(f"tcp://127.0.0.1:{sub_port}"); sub.setsockopt(zmq.SUBSCRIBE, b"")
    pub.send_json({"type": "pong", "result": None})
    poller = zmq.Poller(); poller.register(sub, zmq.POLLIN)
    while True:
        if dict(poller.poll(1000)).get(sub):
            request = sub.recv_json()
            action = request.get("action")
            print(f"Received Message '{action}'")
            if action == "exit":
                print("BYE!"); break
            print(f"Received Ping: {request}")
            pub.send_json({"type": "pong", "result": None})
''')


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def measure(command, requests):
    publish_port, subscribe_port = free_port(), free_port()
    context = zmq.Context()
    sender = context.socket(zmq.PUB)
    sender.bind(f"tcp://127.0.0.1:{subscribe_port}")
    receiver = context.socket(zmq.SUB)
    receiver.setsockopt(zmq.SUBSCRIBE, b"")
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data")
        process = subprocess.Popen(command(publish_port, subscribe_port), stdout=subprocess.DEVNULL, env=env)
        try:
            receiver.connect(f"tcp://127.0.0.1:{publish_port}")
            receiver.recv()
            receiver.setsockopt(zmq.RCVTIMEO, 100)
            while True:  # wait until the daemon's request socket has joined
                sender.send(b'{"action": "ping"}')
                try:
                    receiver.recv()
                    break
                except zmq.Again:
                    pass
            receiver.setsockopt(zmq.RCVTIMEO, 5000)
            time.sleep(0.2)
            while True:
                try:
                    receiver.recv(zmq.NOBLOCK)
                except zmq.Again:
                    break
            samples = []
            payload = json.dumps({"action": "ping"}).encode()
            for _ in range(requests):
                start = time.perf_counter()
                sender.send(payload)
                receiver.recv()
                samples.append(time.perf_counter() - start)
            sender.send(b'{"action": "exit"}')
            process.wait(timeout=10)
        finally:
            if process.poll() is None:
                process.kill()
            sender.close(0)
            receiver.close(0)
            context.term()
    samples.sort()
    return {
        "median_us": statistics.median(samples) * 1e6,
        "p99_us": samples[int(len(samples) * 0.99) - 1] * 1e6,
        "rps": len(samples) / sum(samples),
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--requests", type=int, default=5000)
    args = parser.parse_args()
    native = measure(lambda p, s: [sys.executable, "-m", "pellar_navlet.engine.daemons.full.daemon",
                                   "--publish-port", str(p), "--subscribe-port", str(s)], args.requests)
    python = measure(lambda p, s: [sys.executable, "-c", PYTHON_DAEMON, str(p), str(s)], args.requests)
    print(f"{'':>18} {'median us':>10} {'p99 us':>10} {'req/s':>10}")
    for name, result in (("native daemon", native), ("pure-Python loop", python)):
        print(f"{name:>18} {result['median_us']:10.1f} {result['p99_us']:10.1f} {result['rps']:10.0f}")
    print(f"ratio (Python / native): median {python['median_us'] / native['median_us']:.2f}x, "
          f"p99 {python['p99_us'] / native['p99_us']:.2f}x, throughput {native['rps'] / python['rps']:.2f}x")


if __name__ == "__main__":
    main()
