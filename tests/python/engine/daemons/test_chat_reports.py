"""The chat's markdown reports of the test-and-fix chain: exact texts on small inputs,
and fences that the enclosed code cannot close."""

from pellar_navlet.engine.daemons.request_handlers.chat_handler import (
    code_fence,
    summarize_code_fixes,
    summarize_pipeline_tests,
    summarize_rca_analysis,
    summarize_reconciled_code_fixes,
)


class Node:
    def __init__(self, text):
        self.text = text

    def as_string(self):
        return self.text


class State:
    def __init__(self, object_id, line_no, code=None, names=()):
        self.object_id = object_id
        self.line_no = line_no
        self.node = None if code is None else Node(code)
        self.names = set(names)

    def __hash__(self):
        return hash(self.object_id)

    def __eq__(self, other):
        return self.object_id == other.object_id


class EntityTest:
    def __init__(self, name, description):
        self.name = name
        self.description = description


class Result:
    def __init__(self, issues, test=None, test_name=""):
        self.issues = issues
        self.test = test
        self.test_name = test_name

    def number_of_issues(self):
        return self.issues


class Scan:
    def __init__(self, *states):
        self.states = {s.object_id: s for s in states}

    def get_state_by_object_id(self, object_id):
        return self.states.get(object_id)


class Dataset:
    def __init__(self, object_id):
        self.object_id = object_id


class Context:
    def __init__(self, object_id):
        self.dataset = Dataset(object_id)


class Rca:
    def __init__(self, *triples):
        self.triples = list(triples)

    def get_terminal_node_context(self):
        return self.triples


class Fix:
    def __init__(self, code_fix, description, origin, test, reconciliation=None):
        self.code_fix = code_fix
        self.code_fix_description = description
        self.originating_state = origin
        self.originating_test = test
        self.reconciliation_description = reconciliation


def test_the_pipeline_test_summary():
    empty = summarize_pipeline_tests({})
    assert empty == ("\n## Debug Pipeline Test Summary\n\n0 tests have been run on this pipeline,\n"
                     "we identified **0** that have failed.\n\n")
    late, early, passed = State(1, 9, "df = f()"), State(2, 3), State(3, 1, "x = 1")
    text = summarize_pipeline_tests({
        late: [Result(2, EntityTest("missing", "Missing values")), Result(0, EntityTest("drift", "d"))],
        passed: [Result(0)],
        early: [Result(1, None)],
    })
    assert text == ("\n## Debug Pipeline Test Summary\n\n4 tests have been run on this pipeline,\n"
                    "we identified **2** that have failed.\n\n"
                    "### Line 3: `Unknown`\n\n- **Unknown**: Unknown\n"
                    "### Line 9: `df = f()`\n\n- **missing**: Missing values\n")


def test_the_rca_summary():
    tested = State(1, 7, "model.fit(df)")
    source = State(2, 3, "df = load()", names=["df"])
    no_node = State(3, 4)
    text = summarize_rca_analysis(Scan(source, no_node), {
        tested: (Result(1), Rca((Context(2), Result(1, test_name="missing"), {"age"}),
                                (Context(3), Result(1, test_name="x"), set()),
                                (Context(99), Result(1, test_name="y"), set()))),
        State(4, 9, "y = 2"): (Result(1), Rca()),
    })
    assert text == ("\n## Debug Pipeline Failed Tests RCA Summary\n\n"
                    "### Failed tests at line 7: `model.fit(df)`\n\n"
                    "Dataset with variable names `{'df'}` at line 3 has identified variables `{'age'}` "
                    "with issues causing `missing`\n"
                    "### Failed tests at line 9: `y = 2`\n\n")


def test_the_fix_summaries_and_their_fences():
    dataset = State(2, 3, "df = load()", names=["df"])
    origin = State(1, 7, "model.fit(df)", names=[])
    fix = Fix("df = load()\nprint('```')", "Keep rows.", origin, EntityTest("missing", ""), "Both agree.")
    text = summarize_code_fixes(Scan(dataset), {2: [fix], 5: [fix]})
    assert text == ("\n## LLM Fixes for Failed Tests\n\n"
                    "### Fix for failed test(s) originating at line 7 for variable set()\n\n"
                    "#### Fix for test 'missing' at line 3\n\n**Original code:**\n\n```python\ndf = load()\n```\n\n"
                    "**Fixed code:**\n\n````python\ndf = load()\nprint('```')\n````\n\n"
                    "**Explanation:**\n\nKeep rows.\n\n")
    reconciled = summarize_reconciled_code_fixes(Scan(dataset), {2: fix, 8: fix})
    assert reconciled == ("\n## Reconciled LLM Fixes for Failed Tests\n\n"
                          "### Reconciled fix for failed test(s) with root cause at line 3 for variable {'df'}\n\n"
                          "**Original code:**\n\n```python\ndf = load()\n```\n\n"
                          "**Reconciled code:**\n\n````python\ndf = load()\nprint('```')\n````\n\n"
                          "**Code Explanation:**\n\nKeep rows.\n\n**Reconciliation Explanation:**\n\nBoth agree.\n\n")
    assert summarize_reconciled_code_fixes(Scan(), {2: fix}) == "\n## Reconciled LLM Fixes for Failed Tests\n\n"
    assert [code_fence(t) for t in ("x", "`a`", "``````", "a ```` b")] == ["```", "```", "```````", "`````"]


# The layouts the reports were rendered from through the module's template environment;
# the native reports must write the same texts.
TESTS_LAYOUT = """
## Debug Pipeline Test Summary

{{ num_tests_run }} tests have been run on this pipeline,
we identified **{{ num_failed_tests }}** that have failed.

{% for state in failed_tests_dict %}
### Line {{ state.line_no }}: `{{ state.node_str }}`

{% for test in state.tests %}
- **{{ test.name }}**: {{ test.description }}
{% endfor %}
{% endfor %}

"""

FIXES_LAYOUT = """
## LLM Fixes for Failed Tests

{% for group in groups %}
### Fix for failed test(s) originating at line {{ group.line_no }} for variable {{ group.names }}

{% for fix in group.fixes %}
#### Fix for test '{{ fix.test_name }}' at line {{ fix.line_no }}

**Original code:**

{{ fix.original_fence }}python
{{ fix.original }}
{{ fix.original_fence }}

**Fixed code:**

{{ fix.fixed_fence }}python
{{ fix.fixed }}
{{ fix.fixed_fence }}

**Explanation:**

{{ fix.description }}

{% endfor %}
{% endfor %}

"""


def rendered(layout, **values):
    from pellar_navlet.engine.daemons.request_handlers import chat_handler

    return chat_handler.env.from_string(layout).render(**values)


def test_the_test_summary_matches_its_template_rendering():
    states = [State(i, line, None if i % 3 == 0 else f"x{i} = f()") for i, line in enumerate([5, 2, 5, 9, 1, 2])]
    runs = {s: [Result(s.object_id % 2 + k % 2, EntityTest(f"t{k}", f"d{k}") if k else None) for k in range(3)]
            for s in states}
    failed = []
    for s in sorted(states, key=lambda s: s.line_no):
        tests = [{"name": r.test.name if r.test else "Unknown", "description": r.test.description if r.test else "Unknown"}
                 for r in runs[s] if r.issues > 0]
        if tests:
            failed.append({"line_no": s.line_no, "node_str": s.node.as_string() if s.node else "Unknown", "tests": tests})
    expected = rendered(TESTS_LAYOUT, num_tests_run=18, num_failed_tests=sum(len(f["tests"]) for f in failed),
                        failed_tests_dict=failed)
    assert summarize_pipeline_tests(runs) == expected


def test_the_fix_summary_matches_its_template_rendering():
    first, second = State(1, 7, "fit(df)", names=["m"]), State(2, 8, "fit(x)", names=[])
    datasets = [State(10 + i, 3 + i, f"df{i} = load()", names=[f"df{i}"]) for i in range(3)]
    codes = ["df = load()", "print('```')\n`x`", "s = '````'"]
    fixes = {d.object_id: [Fix(codes[(i + j) % 3], f"why {i}{j}", [first, second][(i + j) % 2], EntityTest(f"t{j}", ""))
                           for j in range(2)] for i, d in enumerate(datasets)}
    groups = {}
    for d in datasets:
        for fix in fixes[d.object_id]:
            group = groups.setdefault(fix.originating_state.object_id, {
                "line_no": fix.originating_state.line_no, "names": repr(fix.originating_state.names), "fixes": []})
            group["fixes"].append({"test_name": fix.originating_test.name, "line_no": d.line_no,
                                   "original": d.node.as_string(), "original_fence": code_fence(d.node.as_string()),
                                   "fixed": fix.code_fix, "fixed_fence": code_fence(fix.code_fix),
                                   "description": fix.code_fix_description})
    expected = rendered(FIXES_LAYOUT, groups=list(groups.values()))
    assert summarize_code_fixes(Scan(*datasets), fixes) == expected


def test_a_state_of_several_names_is_written_with_its_names_in_the_order_of_their_texts():
    # A set of texts iterates in the order of the process's text hashes; the report does not.
    names = ["model", "best", "candidate", "clf", "estimator", "fitted", "pipe", "search"]
    dataset = State(2, 3, "df = load()", names=names)
    fix = Fix("df = load()", "Keep rows.", dataset, EntityTest("missing", ""), "Both agree.")
    shown = "{" + ", ".join(repr(name) for name in sorted(names)) + "}"
    assert f"for variable {shown}\n" in summarize_reconciled_code_fixes(Scan(dataset), {2: fix})
    assert f"for variable {shown}\n" in summarize_code_fixes(Scan(dataset), {2: [fix]})
