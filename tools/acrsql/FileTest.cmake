# acrsql on a database file: the first run creates the file and a table, the second reads the
# row back from the file, and the file passes acrcheck.
#   cmake -DACRSQL=<acrsql> -DACRCHECK=<acrcheck> -DDIR=<scratch folder> -P FileTest.cmake
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
set(db "${DIR}/library.db")
execute_process(COMMAND "${ACRSQL}" "${db}" -c "CREATE TABLE t (a INTEGER, b VARCHAR(20)); INSERT INTO t VALUES (1, 'x')"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS "${db}")
  message(FATAL_ERROR "creating: status ${rc}, ${err}")
endif()
execute_process(COMMAND "${ACRSQL}" "${db}" -c "SELECT a, b FROM t" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "1\tx\n")
  message(FATAL_ERROR "reading back: status ${rc}, output '${out}'")
endif()
execute_process(COMMAND "${ACRCHECK}" "${db}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "acrcheck: ${out}")
endif()
file(REMOVE_RECURSE "${DIR}")
