"""Code-fix queries of a whole script in flight together, against the same queries one after
another.

A local stand-in for the OpenAI chat service answers every request with a valid fix after a
fixed delay (0.5 s by default). The chain's preparation step starts one query per RCA result
(20 by default) on the running loop, and they are awaited together as `run_agent_code_fix`
does; the baseline awaits the same queries one by one. Reports both wall times and their ratio.
The awaitable runs send on the loop's default executor, whose worker count bounds how many
requests are on the wire at once.

    .venv/bin/python bench/code_fix_queries.py [--queries 20] [--delay 0.5]
"""

import argparse
import asyncio
import http.server
import json
import os
import threading
import time

SCRIPT = """\
import pandas as pd
raw = pd.DataFrame({"age": [20.0, 30.0, 40.0], "income": [1.0, 2.0, 3.0]})
cleaned = raw.assign(age=raw["age"] * 1000)
"""


def stand_in(delay):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
            time.sleep(delay)
            object_id = int(json.dumps(body).split("<dataset_id>")[1].split("<")[0])
            arguments = {"code_fixes": [{"object_id": object_id, "code_fix": "cleaned = raw.copy()",
                                         "code_fix_description": "Keep ages."}]}
            answer = {"id": "c", "object": "chat.completion", "choices": [{"index": 0, "finish_reason": "stop",
                      "message": {"role": "assistant", "content": None, "tool_calls": [{"id": "t", "type": "function",
                                  "function": {"name": "final_result", "arguments": json.dumps(arguments)}}]}}],
                      "usage": {"prompt_tokens": 1, "completion_tokens": 1}}
            data = json.dumps(answer).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Dataset:
    def __init__(self, object_id):
        self.object_id = object_id


class Context:
    def __init__(self, object_id):
        self.dataset = Dataset(object_id)


class Result:
    test = None

    def get_test_results_summary(self, terminal_features_set=None):
        return {"test_name": "outliers", "results_summary": {"features": [["age"]]}}


class RCA:
    def __init__(self, object_id):
        self.object_id = object_id

    def get_terminal_node_context(self):
        return [(Context(self.object_id), Result(), {"age"})]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--queries", type=int, default=20)
    parser.add_argument("--delay", type=float, default=0.5)
    args = parser.parse_args()

    server = stand_in(args.delay)
    os.environ["PELLAR_OPENAI_BASE_URL"] = f"http://127.0.0.1:{server.server_address[1]}"
    import logging

    logging.disable(logging.INFO)
    from pellar_navlet.agent.agent_utils import _prepare_code_fix_agent_queries
    from pellar_navlet.agent.implementations.pydantic_agent import PydanticOpenAICodeFixAgent
    from pellar_navlet.engine.implementations.scanner.code_scanner import DebuggerCodeScanner

    scan = DebuggerCodeScanner().scan_code(SCRIPT)
    state = next(s for s in scan.values if "cleaned" in s.names)
    agent = PydanticOpenAICodeFixAgent(api_key="bench-key")
    rcas = [RCA(state.object_id) for _ in range(args.queries)]

    async def together():
        # The chain's queries, all in flight at once (the issues' tests are not needed here).
        tasks = _prepare_code_fix_agent_queries(agent=agent, source_code=SCRIPT, scan_results=scan,
                                                rca_results_list=rcas)
        return await asyncio.gather(*tasks)

    async def one_by_one():
        results = []
        for rca in rcas:
            (task,) = _prepare_code_fix_agent_queries(agent=agent, source_code=SCRIPT, scan_results=scan,
                                                      rca_results_list=[rca])
            results.append(await task)
        return results

    started = time.perf_counter()
    concurrent = asyncio.run(together())
    together_seconds = time.perf_counter() - started
    started = time.perf_counter()
    sequential = asyncio.run(one_by_one())
    sequential_seconds = time.perf_counter() - started
    assert len(concurrent) == len(sequential) == args.queries
    print(f"{args.queries} code-fix queries, answers delayed {args.delay:.2f} s each")
    print(f"  in flight together: {together_seconds:.2f} s")
    print(f"  one after another:  {sequential_seconds:.2f} s")
    print(f"  ratio: {sequential_seconds / together_seconds:.1f}x")
    server.shutdown()


if __name__ == "__main__":
    main()
