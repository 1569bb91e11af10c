# cmake -P script: install, build the consumer both ways, run and compare.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${P3_BUILD_DIR}" --prefix "${prefix}")

# find_package(p3 CONFIG)
run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/build" -G "${GENERATOR}"
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/build")
run("${WORK_DIR}/build/consumer")

run("${WORK_DIR}/build/fingerprint")
set(consumer_fingerprint "${last_output}")
run("${REFERENCE}")
if(NOT consumer_fingerprint STREQUAL last_output)
  file(WRITE "${WORK_DIR}/consumer.txt" "${consumer_fingerprint}")
  file(WRITE "${WORK_DIR}/reference.txt" "${last_output}")
  message(FATAL_ERROR "the consumer built with -O3 -march=native computes different bits than the library's "
                      "own build; compare ${WORK_DIR}/consumer.txt with ${WORK_DIR}/reference.txt")
endif()

# pkg-config
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
  execute_process(COMMAND ${PKG_CONFIG} --cflags --libs p3 RESULT_VARIABLE result OUTPUT_VARIABLE flags
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "pkg-config does not find p3 in ${prefix}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
  run(${CXX_COMPILER} -std=c++20 "${CONSUMER_SOURCE}/main.cpp" ${flags} ${link_flags} -o "${WORK_DIR}/pc_consumer")
  run("${WORK_DIR}/pc_consumer")
endif()
