-- Version 1 of the Quiverstack database schema for SQLite; the scripts of
-- the later versions (sqlite-2.sql, ...) follow it. Statements end with ";" at
-- the end of a line; the library runs them in order in one transaction.
-- Texts hold bytes of UTF-8; times are seconds since the epoch.
CREATE TABLE TQV_SchemaVersion (
    version INTEGER NOT NULL
);

CREATE TABLE TQV_Cluster (
    clusterID INTEGER NOT NULL PRIMARY KEY,
    cluster_name VARCHAR(256) NOT NULL UNIQUE
);

CREATE TABLE TQVR_EnergyCoEfficients (
    frequency INTEGER NOT NULL,
    clusterID INTEGER NOT NULL,
    coeff_a DOUBLE PRECISION NOT NULL,
    coeff_b DOUBLE PRECISION NOT NULL,
    coeff_c DOUBLE PRECISION NOT NULL,
    coeff_d DOUBLE PRECISION NOT NULL,
    coeff_e DOUBLE PRECISION NOT NULL,
    coeff_f DOUBLE PRECISION NOT NULL,
    PRIMARY KEY (clusterID, frequency)
);

CREATE TABLE TQVR_EnergyPolicyTag (
    energy_tag_name VARCHAR(256) NOT NULL,
    userid INTEGER NOT NULL,
    user_name VARCHAR(256) NOT NULL,
    clusterID INTEGER NOT NULL,
    job_step_id VARCHAR(280) NOT NULL,
    frequency INTEGER NOT NULL,
    last_used_time BIGINT NOT NULL,
    energy_saving_pct DOUBLE PRECISION NOT NULL,
    perf_degrad_pct DOUBLE PRECISION NOT NULL,
    predicted_power DOUBLE PRECISION NOT NULL,
    predicted_elapse_time INTEGER NOT NULL,
    PRIMARY KEY (clusterID, energy_tag_name, userid, frequency)
);

CREATE INDEX TQVR_EnergyPolicyTag_used ON TQVR_EnergyPolicyTag (clusterID, last_used_time);

INSERT INTO TQV_SchemaVersion (version) VALUES (1);
