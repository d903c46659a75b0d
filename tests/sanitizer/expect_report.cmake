# Runs PROGRAM (with ARGS, a ;-list) and checks that its output matches every regular expression
# of EXPECT (a ;-list), and that it ends with status STATUS when that is given: a proof that the
# sanitizer reports what the program's comment says it does.
execute_process(COMMAND ${PROGRAM} ${ARGS} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(all "${out}${err}")
foreach(re IN LISTS EXPECT)
  if(NOT all MATCHES "${re}")
    message(FATAL_ERROR "expected the output to match \"${re}\"; status ${rc}, output:\n${all}")
  endif()
endforeach()
if(DEFINED STATUS AND NOT rc STREQUAL "${STATUS}")
  message(FATAL_ERROR "expected status ${STATUS}, got ${rc}; output:\n${all}")
endif()
message(STATUS "as expected (status ${rc})")
