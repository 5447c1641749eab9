# Runs the probe program and checks its exit status and what it printed.
#   cmake -DPROBE=<program> [-DEMULATOR=<runner>] -DARGS=<a|b|...>
#         -DSTATUS=<exit status> -DOUTPUT=<regular expression> -P runProbe.cmake
string(REPLACE "|" ";" arguments "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROBE} ${arguments}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n${out}${err}")
endif()
if(NOT "${out}${err}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "output does not match '${OUTPUT}':\n${out}${err}")
endif()
