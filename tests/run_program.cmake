# run(EXPECTED_CODE COMMAND...) for the test scripts: runs the command (in RUN_DIRECTORY where the
# script sets one), fails the test unless it exits with EXPECTED_CODE, and leaves what it printed
# in `out` and `err`.
function(run expected_code)
  set(where "")
  if(DEFINED RUN_DIRECTORY)
    set(where WORKING_DIRECTORY ${RUN_DIRECTORY})
  endif()
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err ${where} TIMEOUT 120)
  if(NOT code EQUAL expected_code)
    message(FATAL_ERROR "${ARGN}: exit ${code}, expected ${expected_code}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()
