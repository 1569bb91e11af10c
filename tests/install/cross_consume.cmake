# cmake -P script: installs this cross build of p3 into a scratch prefix, builds the consumer against it with
# the same cross toolchain, as a user of the installed package on that processor would, runs it under the
# emulator and compares its fingerprint with the checked-in one, which the x86-64 builds print too.
#
# Inputs: P3_BUILD_DIR, CONSUMER_SOURCE, WORK_DIR, TOOLCHAIN_FILE, CXX_COMPILER (the toolchain's), EMULATOR,
# GENERATOR, LIBDIR, EXPECTED.
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
run(${CMAKE_COMMAND} --install "${P3_BUILD_DIR}" --prefix "${prefix}")
file(READ "${EXPECTED}" expected)

# The compiler's defaults: GNU mode, where g++ contracts products and sums into fused multiply-adds; and
# -ffast-math, where the kernel's inline code goes out of line.
set(kinds defaults fast_math)
set(defaults_flags "")
set(fast_math_flags "-O2 -ffast-math")
foreach(kind IN LISTS kinds)
  set(build "${WORK_DIR}/${kind}")
  # The toolchain searches only the target's root: the package is named by its directory.
  run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${build}" -G "${GENERATOR}" --toolchain "${TOOLCHAIN_FILE}"
      -Dp3_DIR=${prefix}/${LIBDIR}/cmake/p3 -DCMAKE_BUILD_TYPE=Release "-DCONSUMER_FLAGS=${${kind}_flags}")
  if(kind STREQUAL "defaults")
    # The point of the comparison: the consumer's compiler fuses a product and a sum when left to itself.
    file(WRITE "${WORK_DIR}/contract.cpp" "double f(double a, double b, double c) { return a * b + c; }\n")
    run(${CXX_COMPILER} -std=gnu++20 -O3 -S -o - "${WORK_DIR}/contract.cpp")
    if(NOT last_output MATCHES "fmadd")
      message(FATAL_ERROR "${CXX_COMPILER} does not contract a * b + c by default: the comparison would prove nothing")
    endif()
  endif()
  run(${CMAKE_COMMAND} --build "${build}" --target consumer fingerprint)
  run(${EMULATOR} "${build}/consumer")
  run(${EMULATOR} "${build}/fingerprint")
  if(NOT last_output STREQUAL expected)
    file(WRITE "${build}/fingerprint.txt" "${last_output}")
    message(FATAL_ERROR "the consumer built with the cross compiler's defaults and '${${kind}_flags}' computes "
                        "other bits than ${EXPECTED}; compare ${build}/fingerprint.txt with it")
  endif()
  message(STATUS "${kind}: the fingerprint is the expected one")
endforeach()
