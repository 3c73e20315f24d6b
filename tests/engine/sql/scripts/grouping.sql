-- Aggregates, GROUP BY and HAVING.
CREATE TABLE t (g INTEGER, v INTEGER);
INSERT INTO t VALUES (1, 2);
INSERT INTO t VALUES (1, 3);
SELECT g, SUM(v) FROM t GROUP BY g;
CREATE TABLE sale (region VARCHAR(10), item VARCHAR(10), qty INTEGER, price DOUBLE);
INSERT INTO sale VALUES ('north', 'tea', 3, 2.5);
INSERT INTO sale VALUES ('north', 'rice', 1, 4);
INSERT INTO sale VALUES ('south', 'tea', 5, 2.5);
INSERT INTO sale VALUES ('south', 'tea', NULL, 2.5);
INSERT INTO sale VALUES (NULL, 'salt', 2, 1);
SELECT region, COUNT(*), COUNT(qty), SUM(qty), AVG(qty), MIN(item), MAX(price) FROM sale GROUP BY region ORDER BY region;
SELECT item, SUM(qty * price) AS total FROM sale GROUP BY item HAVING COUNT(*) > 1 ORDER BY total DESC;
SELECT COUNT(*), COUNT(DISTINCT item), GROUP_CONCAT(DISTINCT item) FROM sale;
SELECT COUNT(*), SUM(qty) FROM sale WHERE qty > 100;
SELECT region, COUNT(*) FROM sale WHERE qty > 100 GROUP BY region;
SELECT region, item FROM sale GROUP BY region;
