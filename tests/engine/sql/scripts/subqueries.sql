-- Scalar, IN and EXISTS sub-queries.
CREATE TABLE author (id INTEGER, name VARCHAR(20));
CREATE TABLE post (id INTEGER, author INTEGER, words INTEGER);
INSERT INTO author VALUES (1, 'ann');
INSERT INTO author VALUES (2, 'bob');
INSERT INTO author VALUES (3, 'cy');
INSERT INTO post VALUES (10, 1, 100);
INSERT INTO post VALUES (11, 1, 300);
INSERT INTO post VALUES (12, 2, 50);
SELECT name FROM author WHERE id IN (SELECT author FROM post);
SELECT name FROM author WHERE id NOT IN (SELECT author FROM post);
SELECT id, words FROM post WHERE words = (SELECT MAX(words) FROM post);
SELECT name, (SELECT COUNT(*) FROM post) AS posts FROM author WHERE id = 3;
SELECT name FROM author WHERE EXISTS (SELECT id FROM post WHERE words > 1000);
SELECT name FROM author WHERE NOT EXISTS (SELECT id FROM post WHERE words > 1000) AND id < 3;
UPDATE post SET words = (SELECT MIN(words) FROM post) WHERE author IN (SELECT id FROM author WHERE name = 'ann');
SELECT id, words FROM post;
SELECT id FROM post WHERE words = (SELECT words FROM post WHERE id > 100);
SELECT id FROM post WHERE words = (SELECT words FROM post);
