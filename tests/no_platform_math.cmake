# cmake -P script: the kernel computes its transcendental functions itself, so
# that its bits do not depend on the C library. Fails when the library (or any
# object in it) refers to the platform's sin, cos, tan, acos or pow, or to one of
# their float, long double or internal variants.
#
# Inputs: NM, LIBRARY.
execute_process(COMMAND "${NM}" -u "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *U (_*(sin|cos|tan|acos|pow|sincos)(f|l|f64|_finite)?)(@.*)?$")
    list(APPEND found "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(found)
  list(REMOVE_DUPLICATES found)
  message(FATAL_ERROR "${LIBRARY} calls the platform's ${found}")
endif()
message(STATUS "no reference to the platform's sin, cos, tan, acos or pow in ${LIBRARY}")
