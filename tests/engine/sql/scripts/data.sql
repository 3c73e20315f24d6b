-- INSERT, UPDATE and DELETE: column lists, defaults, INSERT ... SELECT by position,
-- SET values computed from the row as it was, WHERE on the changed column.
CREATE TABLE t (id INTEGER, name VARCHAR(20), n INTEGER DEFAULT 7);
INSERT INTO t VALUES (1, 'one', 10);
INSERT INTO t (name, id) VALUES ('two', 2);
INSERT INTO t;
SELECT * FROM t;
CREATE TABLE copy (label VARCHAR(20), num INTEGER);
INSERT INTO copy SELECT name, id FROM t WHERE id IS NOT NULL;
SELECT * FROM copy;
UPDATE t SET n = n + 1 WHERE n >= 7;
SELECT id, n FROM t;
UPDATE t SET id = n, n = id WHERE id = 2;
SELECT id, n FROM t WHERE name = 'two';
DELETE FROM t WHERE id IS NULL;
SELECT id FROM t;
DELETE FROM t;
SELECT * FROM t;
INSERT INTO t VALUES (5, 'it''s', 5);
SELECT name FROM t;
-- LASTAUTOINC is the value this session's last insert took from the sequence.
CREATE TABLE seq (id AUTOINC, s VARCHAR(4));
INSERT INTO seq (s) VALUES ('a');
INSERT INTO seq (s) VALUES ('b');
INSERT INTO seq (s) VALUES ('c');
SELECT s FROM seq WHERE id = LASTAUTOINC(seq, id) - 1;
