-- An integer that does not fit its column is refused as a failed conversion: it is never
-- stored as another number (its low bits). The bounds of each integer type fit.
CREATE TABLE r (h SHORTINT, s SMALLINT, i INTEGER, b BYTE, w WORD, c CARDINAL);
INSERT INTO r VALUES (127, 32767, 2147483647, 255, 65535, 4294967295);
INSERT INTO r VALUES (-128, -32768, -2147483648, 0, 0, 0);
INSERT INTO r (h) VALUES (128);
INSERT INTO r (s) VALUES (-32769);
INSERT INTO r (i) VALUES (2147483648);
INSERT INTO r (b) VALUES (-1);
INSERT INTO r (w) VALUES (65536);
INSERT INTO r (c) VALUES (4294967296);
INSERT INTO r (s) SELECT i FROM r WHERE i > 0;
-- The bulk UPDATE and the row-by-row UPDATE.
UPDATE r SET s = 40000;
UPDATE r SET w = w + 1;
SELECT * FROM r;
