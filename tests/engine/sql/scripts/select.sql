-- Select lists, WHERE, ORDER BY, TOP and DISTINCT over one table.
CREATE TABLE fruit (id INTEGER, name VARCHAR(20), price INTEGER, PRIMARY KEY (id));
INSERT INTO fruit VALUES (1, 'pear', 30);
INSERT INTO fruit VALUES (2, 'Apple', 10);
INSERT INTO fruit VALUES (3, 'fig', NULL);
INSERT INTO fruit VALUES (4, 'apple', 10);
INSERT INTO fruit VALUES (5, 'date', 20);
SELECT * FROM fruit;
SELECT name, price * 2 AS twice FROM fruit WHERE price >= 20;
SELECT id FROM fruit WHERE price IS NULL OR name LIKE 'a%';
SELECT id, name FROM fruit ORDER BY price DESC, id;
SELECT TOP 2 name FROM fruit ORDER BY name NOCASE, id;
SELECT TOP 2, 3 id FROM fruit;
SELECT DISTINCT price FROM fruit ORDER BY price;
SELECT f.name FROM fruit f WHERE f.id BETWEEN 2 AND 3;
SELECT id FROM fruit WHERE price > 10.5;
SELECT id FROM fruit WHERE price = 10.5;
