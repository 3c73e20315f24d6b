-- In-memory databases made, used and dropped (the tables go with them); transactions are
-- refused on an in-memory database.
START TRANSACTION;
CREATE DATABASE MEMORY scratch;
CREATE TABLE MEMORY scratch.note (id INTEGER);
INSERT INTO MEMORY scratch.note VALUES (7);
SELECT id FROM MEMORY scratch.note;
DROP DATABASE MEMORY scratch;
SELECT id FROM MEMORY scratch.note;
CREATE DATABASE scratch;
