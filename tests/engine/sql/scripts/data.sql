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
-- Memo, wide memo and BLOB values are their stored bytes wherever a statement reads them:
-- copies through INSERT ... SELECT, a sorted result, UNION ALL and UPDATE keep their length.
CREATE TABLE m (id INTEGER, memo MEMO, wide WIDEMEMO, bin BLOB);
INSERT INTO m VALUES (1, 'memo', 'wide', 'blob');
CREATE TABLE m2 (id INTEGER, memo MEMO, wide WIDEMEMO, bin BLOB);
INSERT INTO m2 SELECT id + 1, memo, wide, bin FROM m;
INSERT INTO m2 SELECT id + 2, memo, wide, bin FROM m2 ORDER BY id;
INSERT INTO m2 SELECT id + 3, memo, wide, bin FROM m UNION ALL SELECT id + 4, memo, wide, bin FROM m2 WHERE id = 2;
UPDATE m2 SET memo = memo, wide = wide, bin = bin;
SELECT id, LENGTH(memo), memo, LENGTH(wide), wide, LENGTH(bin), bin FROM m2 ORDER BY id;
SELECT COUNT(*) FROM m2 WHERE LENGTH(memo) = 4 AND LENGTH(wide) = 8 AND memo LIKE 'memo';
