"""The editor road over the real channel on a new user's scripts over customers' tables: orders
counted and summed by `groupby().agg()` up to a cutoff and merged into the customers whose churn
after it is the label, a label made by `np.where` from the days a payment was late, a column
transformer in a pipeline scored by `cross_val_score` before its fit, and purchases pivoted wide
by `pivot_table` and merged into the customers, and reviews rated one by one by an LLM service
the script posts to with `requests` (a local HTTP server stands in for it). Each plant (a feature
made from the label, the return written into the rating's prompt, held-out rows filtered alone,
gaps in one region, purchases pivoted one row a customer and month)
is found by a recommended test, traced by its root cause to the planted line and fixed there by
run_dsa; the clean twin fails no recommended test; every road runs twice on the same files and
gives the same findings.

The pivoted purchases, merged into the customers by a left merge chained with a `fillna`, repeat
every customer three times: the merged table has no identifier of its own, and the customers'
identifier, which the left merge was to keep one row each, is tested there. The root cause is the
pivot (the table the merge looked the customers up in), not the purchases it was made from,
which hold a row for each purchase by design.

Two plants the road does not find yet. The target leakage test flags a feature whose
point-biserial correlation with a 0/1 label passes 0.9, and a label cut from a feature by a
threshold stays below it however exactly the feature gives the label away (at most 0.87, for a
uniform feature cut at its median; 0.54 over all the loans for the days late cut at 30 days, by
scipy's `pointbiserialr`): the column the label was cut from, kept among the features, and the
days since the last order counted over the months after the cutoff (0.89 over all the
customers), fail no test."""

import http.server
import json
import threading

import pytest
import zmq

from road_shapes_customers import FUTURE, SHAPES, SOURCE_KEPT
from road_shapes_users import OPENAI_STAND_IN
from users_road import prepared_home, road_tests


def stand_in_rating():
    """The rating the stand-in OpenAI client answers (from the words of the text, and from a hint
    of the return that the text gives): the stand-in service answers the same."""
    namespace = {}
    exec(OPENAI_STAND_IN["openai/__init__.py"], namespace)
    return namespace["_rating"]


@pytest.fixture(scope="module")
def rater():
    """A local HTTP server standing in for a chat-completions service: it answers each posted
    conversation with the rating of its last message, in the service's wire format."""
    rating = stand_in_rating()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))))
            content = str(rating(body["messages"][-1]["content"]))
            answer = json.dumps({"object": "chat.completion", "model": body.get("model"), "choices": [
                {"index": 0, "finish_reason": "stop", "message": {"role": "assistant", "content": content}}]}).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}/v1/chat/completions"
    server.shutdown()
    server.server_close()
    thread.join()


@pytest.fixture
def users_daemon(share_daemon, shared_vendor, rater):
    """The daemon that the module's cases share, with the rating service's address."""
    daemon = share_daemon(lambda home: {**prepared_home(home, shared_vendor.env, hash_seed=0),
                                        "REVIEW_RATER_URL": rater, "NO_PROXY": "127.0.0.1"})
    daemon.receiver.setsockopt(zmq.RCVTIMEO, 180000)
    return daemon


NOT_YET = {
    ("orders aggregated by groupby().agg() up to a cutoff and merged into the customers", FUTURE):
        "the days since the last order, counted past the cutoff, correlate 0.89 with the churn: below the "
        "target leakage test's 0.9, and no other recommended test fails",
    ("a label made by np.where from the days late", SOURCE_KEPT):
        "the days late correlate 0.54 with the label cut from them: below the target leakage test's 0.9",
}

(test_each_plant_is_found_the_same_twice_traced_to_its_line_and_fixed_there,
 test_the_clean_twin_fails_no_recommended_test_twice) = road_tests(tuple(SHAPES), NOT_YET, catalogue=SHAPES)
