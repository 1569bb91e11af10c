# cmake -P script: the kernel library must run on every x86-64 processor. Only
# the functions of the AVX2 path, called after the processor has been asked, may
# contain VEX-encoded (AVX, AVX2) or 256-bit instructions; anything else means a
# unit or function was compiled for a newer processor than the baseline.
#
# Inputs: OBJDUMP, LIBRARY (a library, or a consumer's executable built for the
# baseline), and REQUIRE_PATH: whether the AVX2 path must be found in it (an
# executable linked to the shared library does not contain it).
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn -C "${LIBRARY}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${LIBRARY}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(function "")
set(offenders "")
set(allowed 0)
set(checked 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
    set(function "${CMAKE_MATCH_1}")
    string(FIND "${function}" "::avx2::" in_avx2_path)
    math(EXPR checked "${checked} + 1")
  elseif(line MATCHES "^ +[0-9a-f]+:\t(v[a-z0-9]+) .*%[xyz]mm" OR line MATCHES "^ +[0-9a-f]+:\t.*%[yz]mm")
    if(in_avx2_path EQUAL -1)
      list(APPEND offenders "${function}: ${line}")
    else()
      set(allowed 1)
    endif()
  endif()
endforeach()
if(offenders)
  list(LENGTH offenders count)
  list(SUBLIST offenders 0 10 first)
  string(REPLACE ";" "\n  " first "${first}")
  message(FATAL_ERROR "${count} AVX instructions outside the AVX2 path in ${LIBRARY}, for example:\n  ${first}")
endif()
if(NOT allowed AND REQUIRE_PATH)
  message(FATAL_ERROR "no AVX2 code found in ${LIBRARY}: the check would not notice anything")
endif()
message(STATUS "${checked} functions: AVX instructions only in the AVX2 path")
