-- The policy database: every table and the view, as a new database file holds them.
-- Keys are INTEGER PRIMARY KEY AUTOINCREMENT: every key is larger than all before it and
-- never reused, so rows that keep a deleted row's key never attach to a new one. Cipher
-- texts are TEXT with the BINARY collation: they compare as exact byte strings. No foreign
-- keys, cascades or triggers: the system deletes dependent rows itself. The indexes serve
-- the system's lookups; none is UNIQUE, so they change no result.

-- Settings row (one row).
CREATE TABLE USysTable1 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT, Field4 TEXT, Field5 TEXT, Field6 TEXT,
  Field7 TEXT, Field8 TEXT,
  Field9 INTEGER,
  Field10 TEXT, Field11 TEXT, Field12 TEXT,
  Field13 TEXT, Field14 TEXT, Field15 TEXT, Field16 TEXT, Field17 TEXT,
  Field18 TEXT,
  Field19 TEXT, Field20 TEXT, Field21 TEXT, Field22 TEXT
);

-- Work-time windows of the policies.
CREATE TABLE USysTable2 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 TEXT, Field5 TEXT
);
CREATE INDEX USysTable2_Field2 ON USysTable2 (Field2);

-- User groups.
CREATE TABLE USysTable3 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT
);
CREATE INDEX USysTable3_Field2 ON USysTable3 (Field2);

-- Policies.
CREATE TABLE USysTable4 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 INTEGER, Field4 INTEGER, Field5 INTEGER,
  Field6 TEXT, Field7 TEXT, Field8 TEXT,
  Field9 INTEGER,
  Field10 TEXT, Field11 TEXT, Field12 TEXT, Field13 TEXT, Field14 TEXT,
  Field15 TEXT, Field16 TEXT, Field17 TEXT, Field18 TEXT, Field19 TEXT,
  Field20 TEXT, Field21 TEXT, Field22 TEXT
);
CREATE INDEX USysTable4_Field18 ON USysTable4 (Field18);

-- Actions.
CREATE TABLE USysTable5 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT, Field4 TEXT, Field5 TEXT, Field6 TEXT, Field7 TEXT
);

-- Categories listed for a policy.
CREATE TABLE USysTable6 (
  Field1 INTEGER, Field2 INTEGER
);
CREATE INDEX USysTable6_Field1 ON USysTable6 (Field1, Field2);

-- Category catalogue.
CREATE TABLE USysTable7 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 INTEGER
);
CREATE INDEX USysTable7_Field2 ON USysTable7 (Field2);

-- Search terms of the categories.
CREATE TABLE USysTable8 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 INTEGER
);
CREATE INDEX USysTable8_Field3 ON USysTable8 (Field3);
CREATE INDEX USysTable8_Field2 ON USysTable8 (Field2, Field3);

-- The default policy (one row).
CREATE TABLE USysTable9 (
  Field1 INTEGER
);

-- Accounts placed in groups.
CREATE TABLE USysTable10 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 INTEGER, Field4 TEXT
);
CREATE INDEX USysTable10_Field2 ON USysTable10 (Field2);
CREATE INDEX USysTable10_Field3 ON USysTable10 (Field3);

-- Module ids accepted besides the built-in ones.
CREATE TABLE USysTable11 (
  Field1 TEXT
);

-- URL log.
CREATE TABLE USysTable12 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT, Field4 TEXT, Field5 TEXT, Field6 TEXT,
  Field7 INTEGER, Field8 INTEGER, Field9 INTEGER, Field10 INTEGER, Field11 INTEGER, Field12 INTEGER
);
CREATE INDEX USysTable12_Field9 ON USysTable12 (Field9);
CREATE INDEX USysTable12_Field10 ON USysTable12 (Field10);
-- The tray counts one user's visits and their traffic from the index alone.
CREATE INDEX USysTable12_Field2 ON USysTable12 (Field2, Field7, Field8);

-- Search-terms log.
CREATE TABLE USysTable13 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT,
  Field4 INTEGER, Field5 INTEGER, Field6 INTEGER,
  Field7 REAL,
  Field8 INTEGER DEFAULT 0,
  Field9 TEXT
);
CREATE INDEX USysTable13_Field8 ON USysTable13 (Field8);
CREATE INDEX USysTable13_Field2 ON USysTable13 (Field2);

-- Servers of the category service.
CREATE TABLE USysTable14 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 INTEGER, Field4 INTEGER
);

-- URL cache.
CREATE TABLE USysTable15 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT, Field4 TEXT
);
CREATE INDEX USysTable15_Field2 ON USysTable15 (Field2);
CREATE INDEX USysTable15_Field4 ON USysTable15 (Field4);

-- Categories of the cache rows.
CREATE TABLE USysTable16 (
  Field1 INTEGER, Field2 INTEGER
);
CREATE INDEX USysTable16_Field1 ON USysTable16 (Field1, Field2);

-- Black and white lists of the policies.
CREATE TABLE USysTable17 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT, Field4 TEXT, Field5 TEXT,
  Field6 INTEGER
);
CREATE INDEX USysTable17_Field2 ON USysTable17 (Field2, Field6);
CREATE INDEX USysTable17_Field6 ON USysTable17 (Field6);
CREATE INDEX USysTable17_Field4 ON USysTable17 (Field4);
CREATE INDEX USysTable17_Field5 ON USysTable17 (Field5);

-- Categories of the URL-log rows.
CREATE TABLE USysTable18 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 INTEGER
);
CREATE INDEX USysTable18_Field2 ON USysTable18 (Field2);

-- File types.
CREATE TABLE USysTable19 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT
);

-- File-name extensions.
CREATE TABLE USysTable20 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 INTEGER
);
CREATE INDEX USysTable20_Field2 ON USysTable20 (Field2);

-- Extensions listed for a policy.
CREATE TABLE USysTable21 (
  Field1 INTEGER, Field2 INTEGER
);
CREATE INDEX USysTable21_Field1 ON USysTable21 (Field1, Field2);

-- Service ports.
CREATE TABLE USysTable22 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 INTEGER, Field4 INTEGER
);

-- Service ports listed for a policy.
CREATE TABLE USysTable23 (
  Field1 INTEGER, Field2 INTEGER
);
CREATE INDEX USysTable23_Field1 ON USysTable23 (Field1, Field2);

-- Unblock requests.
CREATE TABLE USysTable24 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT
);
CREATE INDEX USysTable24_Field2 ON USysTable24 (Field2);

-- Filter times.
CREATE TABLE USysTable25 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 TEXT, Field4 TEXT
);

-- Daily traffic totals.
CREATE TABLE USysTable26 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 REAL, Field3 INTEGER, Field4 INTEGER
);
CREATE INDEX USysTable26_Field2 ON USysTable26 (Field2);

-- Daily traffic per user.
CREATE TABLE USysTable27 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 REAL, Field4 INTEGER, Field5 INTEGER
);
-- Covering: the traffic-limit check sums a user's volumes of a period from the index alone.
CREATE INDEX USysTable27_Field2 ON USysTable27 (Field2, Field3, Field4, Field5);

-- Traffic limits of the policies.
CREATE TABLE USysTable28 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 TEXT, Field5 TEXT
);
CREATE INDEX USysTable28_Field2 ON USysTable28 (Field2);

-- Time limits of the policies.
CREATE TABLE USysTable30 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 TEXT
);
CREATE INDEX USysTable30_Field2 ON USysTable30 (Field2);

-- File types named by a policy.
CREATE TABLE USysTable31 (
  Field1 INTEGER, Field2 INTEGER, Field3 TEXT
);
CREATE INDEX USysTable31_Field1 ON USysTable31 (Field1, Field2);

-- Localized strings.
CREATE TABLE USysTable32 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 TEXT
);
CREATE INDEX USysTable32_Field2 ON USysTable32 (Field2, Field3);

-- Windows restrictions of the policies.
CREATE TABLE USysTable33 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER,
  Field3 TEXT, Field4 TEXT, Field5 TEXT, Field6 TEXT, Field7 TEXT, Field8 TEXT
);
CREATE INDEX USysTable33_Field2 ON USysTable33 (Field2);

-- Process rules of the policies.
CREATE TABLE USysTable34 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 TEXT
);
CREATE INDEX USysTable34_Field2 ON USysTable34 (Field2);

-- Device rules of the policies.
CREATE TABLE USysTable35 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 INTEGER, Field3 TEXT, Field4 TEXT
);
CREATE INDEX USysTable35_Field2 ON USysTable35 (Field2);

-- Error domains.
CREATE TABLE USysTable36 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT, Field3 INTEGER
);
CREATE INDEX USysTable36_Field2 ON USysTable36 (Field2);
CREATE INDEX USysTable36_Field3 ON USysTable36 (Field3);

-- Error addresses.
CREATE TABLE USysTable37 (
  Field1 INTEGER PRIMARY KEY AUTOINCREMENT,
  Field2 TEXT
);

-- The users and the policies of their groups.
CREATE VIEW USysView1 AS
  SELECT USysTable3.Field2 AS Field1, USysTable10.Field2 AS Field2
  FROM USysTable10 JOIN USysTable3 ON USysTable10.Field3 = USysTable3.Field1;
