-- The schema of the first release: every table of the library database.
-- Tables that exist already are left as they are.

CREATE TABLE IF NOT EXISTS chartsubmission (
  id INTEGER NOT NULL,
  hash VARCHAR,
  created TIMESTAMP,
  summary JSON,
  PRIMARY KEY (id)
);

CREATE TABLE IF NOT EXISTS datafeatureprofile (
  id INTEGER NOT NULL,
  hash VARCHAR,
  created TIMESTAMP,
  feature VARCHAR,
  condition VARCHAR,
  type INTEGER,
  distinct_values INTEGER,
  maximum_value FLOAT,
  minimum_value FLOAT,
  num_missing_values INTEGER,
  percentage_missing_values FLOAT,
  PRIMARY KEY (id)
);

CREATE TABLE IF NOT EXISTS config (
  key VARCHAR NOT NULL,
  value JSON,
  PRIMARY KEY (key)
);

CREATE TABLE IF NOT EXISTS contributor (
  id INTEGER NOT NULL,
  user_id INTEGER,
  project_id VARCHAR,
  read_only BOOLEAN,
  PRIMARY KEY (id),
  FOREIGN KEY(user_id) REFERENCES users (id),
  FOREIGN KEY(project_id) REFERENCES project (id)
);

CREATE INDEX IF NOT EXISTS ix_contributor_id ON contributor (id);

CREATE TABLE IF NOT EXISTS data (
  id VARCHAR NOT NULL,
  name VARCHAR,
  hash VARCHAR,
  PRIMARY KEY (id)
);

CREATE TABLE IF NOT EXISTS dataconfig (
  id VARCHAR NOT NULL,
  data_id VARCHAR,
  config_details JSON,
  PRIMARY KEY (id),
  FOREIGN KEY(data_id) REFERENCES data (id)
);

CREATE TABLE IF NOT EXISTS model (
  id VARCHAR NOT NULL,
  architecture VARCHAR,
  label VARCHAR,
  created TIMESTAMP,
  PRIMARY KEY (id)
);

CREATE TABLE IF NOT EXISTS migration (
  name VARCHAR NOT NULL,
  date TIMESTAMP,
  PRIMARY KEY (name)
);

CREATE TABLE IF NOT EXISTS project (
  id VARCHAR NOT NULL,
  name VARCHAR,
  deleted BOOLEAN,
  owner_id INTEGER,
  created TIMESTAMP,
  modified TIMESTAMP,
  selection_criteria VARCHAR,
  PRIMARY KEY (id),
  FOREIGN KEY(owner_id) REFERENCES users (id)
);

CREATE INDEX IF NOT EXISTS ix_project_id ON project (id);

CREATE TABLE IF NOT EXISTS scan (
  id VARCHAR NOT NULL,
  scantype_id INTEGER,
  name VARCHAR,
  created TIMESTAMP,
  modified TIMESTAMP,
  snapshot_id VARCHAR,
  start_time TIMESTAMP,
  end_time TIMESTAMP,
  status VARCHAR,
  log VARCHAR,
  meta JSON,
  PRIMARY KEY (id),
  FOREIGN KEY(scantype_id) REFERENCES scantype (id),
  FOREIGN KEY(snapshot_id) REFERENCES snapshot (id)
);

CREATE TABLE IF NOT EXISTS scanconfig (
  id VARCHAR NOT NULL,
  scan_id VARCHAR,
  config JSON,
  PRIMARY KEY (id),
  FOREIGN KEY(scan_id) REFERENCES scan (id)
);

CREATE TABLE IF NOT EXISTS scantype (
  id INTEGER NOT NULL,
  name VARCHAR,
  PRIMARY KEY (id)
);

CREATE TABLE IF NOT EXISTS issue (
  id VARCHAR NOT NULL,
  scan_id VARCHAR,
  segment_id VARCHAR,
  issue VARCHAR,
  feature VARCHAR,
  metric VARCHAR,
  metric_value FLOAT,
  measure VARCHAR,
  measure_value FLOAT,
  lower_threshold FLOAT,
  upper_threshold FLOAT,
  value VARCHAR,
  record VARCHAR,
  PRIMARY KEY (id),
  FOREIGN KEY(scan_id) REFERENCES scan (id),
  FOREIGN KEY(segment_id) REFERENCES segment (id)
);

CREATE TABLE IF NOT EXISTS metric (
  id VARCHAR NOT NULL,
  scan_id VARCHAR,
  name VARCHAR,
  value FLOAT,
  privileged FLOAT,
  unprivileged FLOAT,
  PRIMARY KEY (id),
  FOREIGN KEY(scan_id) REFERENCES scan (id)
);

CREATE TABLE IF NOT EXISTS segment (
  id VARCHAR NOT NULL,
  scan_id VARCHAR,
  name VARCHAR,
  business_rule VARCHAR,
  volume FLOAT,
  volume_percent_total FLOAT,
  parent_id VARCHAR,
  metric_tag VARCHAR,
  PRIMARY KEY (id),
  FOREIGN KEY(scan_id) REFERENCES scan (id),
  FOREIGN KEY(parent_id) REFERENCES segment (id)
);

CREATE TABLE IF NOT EXISTS issueaggregate (
  id VARCHAR NOT NULL,
  scan_id VARCHAR,
  issue_name VARCHAR,
  feature_count FLOAT,
  segment_count FLOAT,
  issues_tested_count FLOAT,
  issues_found_count FLOAT,
  metric VARCHAR,
  measure VARCHAR,
  lower_threshold FLOAT,
  upper_threshold FLOAT,
  params JSON,
  PRIMARY KEY (id),
  FOREIGN KEY(scan_id) REFERENCES scan (id)
);

CREATE TABLE IF NOT EXISTS schema_version (
  version INTEGER NOT NULL,
  PRIMARY KEY (version)
);

CREATE TABLE IF NOT EXISTS snapshot (
  id VARCHAR NOT NULL,
  pipeline_id VARCHAR,
  run_id VARCHAR,
  created TIMESTAMP,
  name VARCHAR,
  project_id VARCHAR,
  model_id VARCHAR,
  data_id VARCHAR,
  comparison_data_id VARCHAR,
  stage VARCHAR,
  status VARCHAR,
  significant_features VARCHAR,
  meta JSON,
  PRIMARY KEY (id),
  FOREIGN KEY(project_id) REFERENCES project (id),
  FOREIGN KEY(model_id) REFERENCES model (id),
  FOREIGN KEY(data_id) REFERENCES data (id),
  FOREIGN KEY(comparison_data_id) REFERENCES data (id)
);

CREATE TABLE IF NOT EXISTS users (
  id INTEGER NOT NULL,
  username VARCHAR,
  password VARCHAR,
  full_name VARCHAR,
  is_active BOOLEAN DEFAULT 'true',
  roles VARCHAR,
  created TIMESTAMP,
  modified TIMESTAMP,
  PRIMARY KEY (id)
);

CREATE INDEX IF NOT EXISTS ix_users_id ON users (id);
