# cmake -P script: the kernel library must run on every x86-64 processor. Only
# the functions of the AVX2 path, called after the processor has been asked, may
# contain VEX-encoded (AVX, AVX2) or 256-bit instructions; anything else means a
# unit or function was compiled for a newer processor than the baseline.
#
# Inputs: OBJDUMP, LIBRARY (a library, or a consumer's executable built for the
# baseline), and REQUIRE_PATH: whether the AVX2 path must be found in it (an
# executable linked to the shared library does not contain it).
#
# With ENTRY (a function's mangled name, e.g. main) the program may mix units
# compiled for different instruction sets: then only the code reachable from
# ENTRY through direct calls and jumps is checked, except what the AVX2 path and
# the functions matching ALLOWED (a regular expression over mangled names: the
# program's own AVX entry points, called after asking the processor) run. That
# is what a processor without AVX executes, whichever copy of an inline function
# the linker kept.
set(vex_instruction "^ +[0-9a-f]+:\t(v[a-z0-9]+) .*%[xyz]mm")
set(wide_register "^ +[0-9a-f]+:\t.*%[yz]mm")

if(ENTRY)
  execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${LIBRARY}" OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  # By address, since units' local functions may share a name: n_<address> is the function's mangled name,
  # f_<address> its callees' addresses, vex_<address> its first VEX instruction.
  set(function "")
  set(functions "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^0*([0-9a-f]+) <(.*)>:$")
      set(function "${CMAKE_MATCH_1}")
      list(APPEND functions "${function}")
      set("n_${function}" "${CMAKE_MATCH_2}")
      set("f_${function}" "")
    elseif(line MATCHES "^ +[0-9a-f]+:\t(call|j[a-z]+) +([0-9a-f]+) <[^>+]+>")
      # A target without an offset is a function's start; jumps within a function carry one.
      list(APPEND "f_${function}" "${CMAKE_MATCH_2}")
    elseif(line MATCHES "${vex_instruction}" OR line MATCHES "${wide_register}")
      if(NOT DEFINED "vex_${function}")
        string(REGEX REPLACE "^ +[0-9a-f]+:\t" "" instruction "${line}")
        set("vex_${function}" "${instruction}")
      endif()
    endif()
  endforeach()
  set(entry_address "")
  set(avx_entry_found 0)
  foreach(address IN LISTS functions)
    if(n_${address} STREQUAL ENTRY)
      set(entry_address "${address}")
    endif()
    # The check must see AVX code that baseline code does not reach, or it proves nothing.
    if(n_${address} MATCHES "${ALLOWED}" AND DEFINED "vex_${address}")
      set(avx_entry_found 1)
    endif()
  endforeach()
  if(NOT entry_address)
    message(FATAL_ERROR "${ENTRY} not found in ${LIBRARY}")
  endif()
  if(NOT avx_entry_found)
    message(FATAL_ERROR "no VEX code in the functions matching '${ALLOWED}': the AVX unit was not compiled for AVX")
  endif()

  set(reached "${entry_address}")
  set(queue "${entry_address}")
  set(offenders "")
  while(queue)
    list(POP_FRONT queue address)
    if(DEFINED "vex_${address}")
      list(APPEND offenders "${address}")
    endif()
    foreach(callee IN LISTS "f_${address}")
      # The AVX2 path (namespace p3_kernel::detail::avx2) and the program's own AVX entry points are called only
      # after asking the processor; a call to another library (through the PLT) leaves the program.
      if(NOT DEFINED "n_${callee}" OR callee STREQUAL address)
        continue()
      endif()
      if(n_${callee} MATCHES "6detail4avx2" OR n_${callee} MATCHES "${ALLOWED}" OR n_${callee} MATCHES "@plt$")
        continue()
      endif()
      list(FIND reached "${callee}" seen)
      if(seen EQUAL -1)
        list(APPEND reached "${callee}")
        list(APPEND queue "${callee}")
      endif()
    endforeach()
  endwhile()
  list(LENGTH reached reached_count)
  if(offenders)
    list(LENGTH offenders count)
    find_program(CXXFILT c++filt)
    set(report "")
    foreach(address IN LISTS offenders)
      set(readable "${n_${address}}")
      if(CXXFILT)
        execute_process(COMMAND "${CXXFILT}" "${readable}" OUTPUT_VARIABLE readable OUTPUT_STRIP_TRAILING_WHITESPACE)
      endif()
      string(APPEND report "\n  ${readable}: ${vex_${address}}")
    endforeach()
    message(FATAL_ERROR "${count} of the ${reached_count} functions reachable from ${ENTRY} in ${LIBRARY} hold AVX "
                        "instructions that a processor without AVX cannot run:${report}")
  endif()
  message(STATUS "${reached_count} functions reachable from ${ENTRY}: no AVX instruction among them")
  return()
endif()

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
    # The AVX2 path, and the inline copies that units built for AVX2 make (their own inline namespace,
    # avx2_unit, so no baseline code can call them; an unoptimised build keeps them out of line).
    string(FIND "${function}" "::avx2::" in_avx2_path)
    if(in_avx2_path EQUAL -1)
      string(FIND "${function}" "::avx2_unit::" in_avx2_path)
    endif()
    math(EXPR checked "${checked} + 1")
  elseif(line MATCHES "${vex_instruction}" OR line MATCHES "${wide_register}")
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
