# cmake -DPROGRAM=p3_render -DARGS="a;b" -DSTATUS=2 -DEXPECT=regex -P expect_refusal.cmake
# Passes when the program exits with STATUS and exactly one line on standard error, matching EXPECT.
execute_process(COMMAND ${PROGRAM} ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "exited ${status}, not ${STATUS}; stderr: ${err}")
endif()
if(NOT err MATCHES "^p3_[a-z_]+: [^\n]*\n$")
  message(FATAL_ERROR "expected one line on stderr, got: ${err}")
endif()
string(REGEX REPLACE "\n$" "" line "${err}")
if(NOT line MATCHES "${EXPECT}")
  message(FATAL_ERROR "stderr does not match '${EXPECT}': ${line}")
endif()
