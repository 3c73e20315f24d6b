# Runs one SQL script through acrsql on an in-memory database and compares what it prints:
# standard output with NAME.out, standard error with NAME.err when that file exists (else it
# must stay empty); the exit status must be 1 exactly when errors are expected.
#   cmake -DACRSQL=<acrsql> -DSCRIPT=<dir>/NAME.sql -P RunScript.cmake
get_filename_component(dir "${SCRIPT}" DIRECTORY)
get_filename_component(name "${SCRIPT}" NAME_WE)
execute_process(COMMAND "${ACRSQL}" --memory INPUT_FILE "${SCRIPT}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
file(READ "${dir}/${name}.out" expected_out)
set(expected_err "")
set(expected_rc 0)
if(EXISTS "${dir}/${name}.err")
  file(READ "${dir}/${name}.err" expected_err)
  set(expected_rc 1)
endif()
if(NOT out STREQUAL expected_out)
  message(FATAL_ERROR "standard output differs.\n--- expected\n${expected_out}--- got\n${out}--- errors\n${err}")
endif()
if(NOT err STREQUAL expected_err)
  message(FATAL_ERROR "standard error differs.\n--- expected\n${expected_err}--- got\n${err}")
endif()
if(NOT rc STREQUAL expected_rc)
  message(FATAL_ERROR "exit status ${rc}, expected ${expected_rc}")
endif()
