-- Version 1 to 2 of the Quiverstack database schema for SQLite: the
-- configuration held in the database. Run after the version 1 script, or on
-- a version 1 database, in the same one transaction; rows already there
-- stay. Texts hold bytes of UTF-8; times are seconds since the epoch.

-- One row per configuration line, in file order (file_order): kind "config"
-- for a keyword of the configuration file, else the stanza's kind with its
-- name. The value is as written, $(NAME) references unexpanded.
CREATE TABLE TQV_ConfigValue (
    clusterID INTEGER NOT NULL,
    file_order INTEGER NOT NULL,
    kind VARCHAR(32) NOT NULL,
    stanza_name VARCHAR(256) NOT NULL,
    keyword VARCHAR(256) NOT NULL,
    value VARCHAR(8192) NOT NULL,
    PRIMARY KEY (clusterID, file_order)
);

-- The hosts configured from this database, with the host that registered
-- each and when.
CREATE TABLE TQV_RegisteredHost (
    clusterID INTEGER NOT NULL,
    host_name VARCHAR(256) NOT NULL,
    registered_by VARCHAR(256) NOT NULL,
    registered_time BIGINT NOT NULL,
    PRIMARY KEY (clusterID, host_name)
);

-- One row per cluster: a stamp that every write of configuration data
-- raises, and the time of that write.
CREATE TABLE TQV_ConfigChange (
    clusterID INTEGER NOT NULL PRIMARY KEY,
    stamp BIGINT NOT NULL,
    change_time BIGINT NOT NULL
);

UPDATE TQV_SchemaVersion SET version = 2;
