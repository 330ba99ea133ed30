-- The engine tables as first released, for databases made before the tables were declared in code.
CREATE TABLE IF NOT EXISTS config (
  key VARCHAR NOT NULL,
  value JSON,
  PRIMARY KEY (key)
);
CREATE TABLE IF NOT EXISTS test_logs (
  run_id BLOB NOT NULL,
  test_name VARCHAR,
  test_params JSON,
  test_started TIMESTAMP,
  test_finished TIMESTAMP,
  result JSON,
  project VARCHAR,
  pipeline VARCHAR,
  PRIMARY KEY (run_id)
);
CREATE TABLE IF NOT EXISTS telemetry_event (
  user_id BLOB NOT NULL,
  session_id BLOB NOT NULL,
  timestamp TIMESTAMP NOT NULL,
  event_type VARCHAR,
  label VARCHAR,
  pellar_token VARCHAR,
  PRIMARY KEY (user_id, session_id, timestamp)
);
