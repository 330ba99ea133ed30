"""The editor road over the real channel on a script that calls an LLM agent beside its tables:
the agent (a stand-in of the framework, which asks the loopback stand-in vendor) labels a few
tickets, and a model is fitted on the tickets' features. The scan records the agent with its
input and its answer; on the planted copy a recommended test fails and its root cause names
the planted line, run_dsa fixes that line, and the fixed script passes the same test; the
chat answers on the file and its "Test and fix my pipeline" shows the fix. On the clean twin
no recommended test fails."""

import json

import numpy as np
import pandas as pd
import pytest
import zmq

from test_agent_script_road import with_framework
from test_daemon_road import KEY, describe, reply_of, run_road
from test_daemon_road_shapes import apply_fix, code_fix, fixing, reconciling, rerun, root_causes, same_quotes

# A stand-in for the agent framework, found by the daemon when its scanner loads; its agent
# asks the vendor at the address the environment names, as the framework's client would.
FRAMEWORK = {
    "pydantic_ai/__init__.py": "",
    "pydantic_ai/agent.py": '''\
import json
import os
import urllib.request


class RunResult:
    def __init__(self, output):
        self.output = output


class AbstractAgent:
    def __init__(self, model, system_prompt, tools):
        self._system_prompts = (system_prompt,)
        self.toolsets = list(tools)
        self.model = model

    def run_sync(self, prompt):
        body = {"model": self.model.split(":")[-1], "messages": [
            {"role": "system", "content": self._system_prompts[0]}, {"role": "user", "content": prompt}]}
        request = urllib.request.Request(os.environ["STAND_IN_AGENT_URL"] + "/v1/chat/completions",
                                         data=json.dumps(body).encode(), headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=30) as answer:
            message = json.load(answer)["choices"][0]["message"]
        return RunResult(message["content"] or message["tool_calls"][0]["function"]["arguments"])


class Agent(AbstractAgent):
    pass
''',
}
TRIAGE_PROMPT = "Label the urgency of each support ticket"
SCRIPT = '''import pandas as pd
from pydantic_ai.agent import Agent
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import train_test_split

tickets = pd.read_csv("tickets.csv")
instructions = "{prompt}"
triage = Agent(model="openai:gpt-4o", system_prompt=instructions, tools=["lookup"])
labels = triage.run_sync("Tickets: " + "; ".join(tickets["subject"].head(5)))
tickets = tickets.assign(urgent=tickets["subject"].str.contains("outage").astype(int))
data = {{line}}
features = data[["age_days", "replies", "urgent"]]
target = data["escalated"]
X_train, X_test, y_train, y_test = train_test_split(features, target, test_size=0.25, random_state=0)
model = LogisticRegression(max_iter=1000).fit(X_train, y_train)
predictions = model.predict(X_test)
print(labels.output)
'''.format(prompt=TRIAGE_PROMPT)
PLANTED_LINE = 11
BAD, GOOD = 'tickets.assign(replies=tickets["replies"] * 100, label=labels.output[:6])', 'tickets.assign(replies=tickets["replies"].clip(lower=0), label=labels.output[:6])'


def tickets(rows=2000, seed=9):
    """Support tickets: their age, the replies they got and whether they were escalated, which
    follows the replies and an outage in the subject."""
    rng = np.random.default_rng(seed)
    outage = rng.random(rows) < 0.2
    replies = rng.poisson(4, rows)
    logit = 0.6 * (replies - 4) + outage * 2.0 - 0.5
    subjects = np.where(outage, "outage in region ", "question about invoice ")
    return pd.DataFrame({"ticket_id": [f"t{i:05d}" for i in range(rows)],
                         "subject": [f"{s}{i % 17}" for i, s in enumerate(subjects)],
                         "age_days": rng.integers(0, 60, rows), "replies": replies,
                         "escalated": (rng.random(rows) < 1 / (1 + np.exp(-logit))).astype(int)})


def write_agent_script(folder, planted):
    folder.mkdir(parents=True)
    tickets().to_csv(folder / "tickets.csv", index=False)
    path = folder / "triage.py"
    path.write_text(SCRIPT.format(line=BAD if planted else GOOD))
    return path


def asks_for_labels(body):
    return any(m.get("content") == TRIAGE_PROMPT for m in body.get("messages", ()))


def answering(other):
    """The stand-in vendor's answer: the agent's request gets its labels, any other `other`."""
    def answer(body):
        return {"labels": "urgent, normal, normal, urgent, normal"} if asks_for_labels(body) else other(body)
    return answer


@pytest.fixture
def agent_road_daemon(share_daemon, shared_vendor):
    """A daemon with the framework stand-in on its path and the LLM switched on against the
    loopback stand-in vendor, which the module's cases share."""

    def prepare(home):
        settings = {"PELLAR_LLM_ENABLED": "1", "OPENAI_API_KEY": KEY, **shared_vendor.env}
        return {**with_framework(home, FRAMEWORK, settings), "STAND_IN_AGENT_URL": shared_vendor.url,
                "PELLAR_DSN": f"sqlite:///{home / 'engine.db'}", "PELLAR_NAVLET_DSN": f"sqlite:///{home / 'core.db'}"}

    daemon = share_daemon(prepare)
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 180000)
    return daemon


def test_the_lineage_holds_the_agent_its_input_and_its_answer(agent_road_daemon, shared_vendor, tmp_path):
    path = write_agent_script(tmp_path / "lineage", planted=False)
    shared_vendor.answer(("call", answering(lambda body: {})))
    agent_road_daemon.send({"action": "scan", "path": {"file": str(path), "workspace": str(path.parent)}})
    lineage = reply_of(agent_road_daemon, "df_lineage", "scan_failure")
    assert lineage["type"] == "df_lineage" and lineage["scan_error"] is None, lineage
    graph = json.loads(lineage["result"])
    labels = {node["_gvid"]: node.get("label") for node in graph["objects"]}
    edges = {(labels[edge["tail"]], labels[edge["head"]]) for edge in graph["edges"]}
    # The agent is made from the instructions and answers into `labels`.
    assert {("instructions", "Agent"), ("Agent", "triage")} <= edges, edges
    (call,) = [head for tail, head in edges if tail == "triage"]
    assert (call, "labels") in edges, edges
    assert asks_for_labels(shared_vendor.bodies()[0])
    recommendations = reply_of(agent_road_daemon, "recommendations", "recommendation_failure")
    assert recommendations["type"] == "recommendations", recommendations
    # The data tests are bound to the tables only.
    bound = {name for record in recommendations["result"]
             for value in record["content"]["metadata"]["parameters"].values() for name in value.get("names", ())}
    assert not bound & {"triage", "labels", "instructions"}, bound


def test_the_clean_twin_fails_no_recommended_test(agent_road_daemon, shared_vendor, tmp_path):
    path = write_agent_script(tmp_path / "clean", planted=False)
    shared_vendor.answer(("call", answering(lambda body: {})))
    recommendations, failed = run_road(agent_road_daemon, str(path))
    assert recommendations
    assert describe(failed) == []


def test_the_planted_fault_is_traced_fixed_and_talked_about(agent_road_daemon, shared_vendor, tmp_path):
    daemon = agent_road_daemon
    path = write_agent_script(tmp_path / "plant", planted=True)
    shared_vendor.answer(("call", answering(lambda body: {})))
    _, failed = run_road(daemon, str(path))
    finding = [(record, result) for record, result in failed if record["content"]["alias"] == "feature_drift"]
    assert finding, describe(failed)
    traced = [(record, result) for record, result in finding
              if f"(created on line {PLANTED_LINE})" in root_causes(daemon, str(path), record, result)]
    assert traced, describe(finding)

    # The fix: the vendor is shown the planted line and answers the harmless code in its place.
    record, result = traced[0]
    shared_vendor.answer(("call", answering(fixing(BAD, GOOD))))
    fix = code_fix(daemon, str(path), record, result)
    assert fix["originalLine"] == PLANTED_LINE and same_quotes(BAD) in same_quotes(fix["original"]), fix

    # The chat on the file answers.
    shared_vendor.answer(("call", {"message": "The script labels tickets with an agent and fits a model."}))
    daemon.send({"action": "llm_chat", "filename": str(path), "message": "What does this script do?",
                 "option": "general_chat"})
    reply = reply_of(daemon, "llm_chat_response")
    assert "error" not in reply, reply
    assert reply["message"] == "The script labels tickets with an agent and fits a model.", reply

    # "Test and fix my pipeline" runs the script (its agent asks again) and shows the fix.
    shared_vendor.reset()
    merge, fixes = reconciling(GOOD), fixing(BAD, GOOD)

    def answer(body):
        merging = "reconciliation_description" in json.dumps(body.get("tools", [{}])[-1].get("function", {}))
        return merge(body) if merging else fixes(body)

    shared_vendor.answer(*[("call", answering(answer))] * 80)
    chat_path = path.with_name("triage_chat.py")
    chat_path.write_text(path.read_text().replace('"tickets.csv"', repr(str(path.parent / "tickets.csv"))))
    daemon.send({"action": "llm_chat", "filename": str(chat_path), "message": "go", "option": "dsa_plus"})
    replies = []
    while not (replies and (replies[-1].get("options") or "error" in replies[-1])):
        replies.append(daemon.reply())
    assert "error" not in replies[-1], replies[-1]
    texts = [reply["message"] for reply in replies[:-1]]
    (fixes_text,) = [t for t in texts if "## LLM Fixes for Failed Tests" in t]
    assert f"at line {PLANTED_LINE}\n" in fixes_text, fixes_text

    # Written into its file, the fix makes the same test pass.
    shared_vendor.reset()
    shared_vendor.answer(*[("call", answering(lambda body: {}))] * 4)
    apply_fix(fix, path)
    again = rerun(daemon, str(path), record)
    assert again["result"]["issues"] == [], describe([(record, again)])
