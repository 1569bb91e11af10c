# cmake -P script: install p3 as a static package (this build) and as a shared
# one (built here from the same sources), then build consumers against each as
# a user would, with find_package(p3 CONFIG) and with pkg-config, and compare
# their fingerprints with the library's own, bit for bit.
#
# Inputs: P3_SOURCE_DIR, P3_BUILD_DIR, CONSUMER_SOURCE, WORK_DIR, CXX_COMPILER, CLANG_COMPILER, GENERATOR,
# BUILD_TYPE, SANITIZE, LINK_FLAGS, REFERENCE, PKG_CONFIG, LIBDIR.
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("${REFERENCE}")
set(reference "${last_output}")
file(WRITE "${WORK_DIR}/reference.txt" "${reference}")

# What p3 compiles itself with stays its own: no floating-point, instruction-set
# or sanitizer flag may reach a consumer through the package.
function(check_usage_requirements prefix)
  file(GLOB_RECURSE exported "${prefix}/${LIBDIR}/cmake/p3/*.cmake" "${prefix}/${LIBDIR}/pkgconfig/p3.pc")
  foreach(file IN LISTS exported)
    file(READ "${file}" text)
    foreach(flag fp-contract fast-math march sanitize)
      string(FIND "${text}" "${flag}" found)
      if(NOT found EQUAL -1)
        message(FATAL_ERROR "${file} passes '${flag}' on to consumers")
      endif()
    endforeach()
  endforeach()
endfunction()

# consume(<variant> <prefix>): every consumer kind against one installed package.
function(consume variant prefix)
  check_usage_requirements("${prefix}")
  set(kinds gnu_native contract_fast fast_math)
  set(gnu_native_compiler "${CXX_COMPILER}")
  set(gnu_native_flags "-O3 -march=native")
  set(contract_fast_compiler "${CLANG_COMPILER}")
  if(SANITIZE)
    # Two compilers' sanitizer runtimes cannot share a process: the library's compiler builds it then.
    set(contract_fast_compiler "${CXX_COMPILER}")
  endif()
  set(contract_fast_flags "-O3 -march=native -ffp-contract=fast")
  set(fast_math_compiler "${CXX_COMPILER}")
  set(fast_math_flags "-O2 -ffast-math")
  foreach(kind IN LISTS kinds)
    set(build "${WORK_DIR}/${variant}/${kind}")
    # CMake's default for a consumer is GNU mode (-std=gnu++20): extensions on.
    run(${CMAKE_COMMAND} -S "${CONSUMER_SOURCE}" -B "${build}" -G "${GENERATOR}"
        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${${kind}_compiler} -DCMAKE_BUILD_TYPE=Release
        "-DCONSUMER_FLAGS=${${kind}_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
    run(${CMAKE_COMMAND} --build "${build}")
    run("${build}/consumer")
    run("${build}/fingerprint")
    if(NOT last_output STREQUAL reference)
      file(WRITE "${build}/fingerprint.txt" "${last_output}")
      message(FATAL_ERROR "the ${variant} package's consumer built with ${${kind}_compiler} ${${kind}_flags} "
                          "computes other bits than the library's own build; compare ${build}/fingerprint.txt "
                          "with ${WORK_DIR}/reference.txt")
    endif()
  endforeach()

  if(PKG_CONFIG)
    set(ENV{PKG_CONFIG_PATH} "${prefix}/${LIBDIR}/pkgconfig")
    execute_process(COMMAND ${PKG_CONFIG} --cflags --libs p3 RESULT_VARIABLE result OUTPUT_VARIABLE flags
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "pkg-config does not find p3 in ${prefix}")
    endif()
    separate_arguments(flags UNIX_COMMAND "${flags}")
    separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
    run(${CXX_COMPILER} -std=c++20 "${CONSUMER_SOURCE}/main.cpp" ${flags} ${link_flags}
        "-Wl,-rpath,${prefix}/${LIBDIR}" -o "${WORK_DIR}/${variant}/pc_consumer")
    run("${WORK_DIR}/${variant}/pc_consumer")
  endif()
endfunction()

# Static: this build, installed.
run(${CMAKE_COMMAND} --install "${P3_BUILD_DIR}" --prefix "${WORK_DIR}/static/prefix")
consume(static "${WORK_DIR}/static/prefix")

# Shared: the libraries alone, built from the same sources with the same compiler.
set(shared_build "${WORK_DIR}/shared/build")
run(${CMAKE_COMMAND} -S "${P3_SOURCE_DIR}" -B "${shared_build}" -G "${GENERATOR}"
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_SHARED_LIBS=ON
    -DP3_SANITIZE=${SANITIZE} -DP3_TESTS=OFF -DP3_EXAMPLES=OFF -DP3_BENCH=OFF -DP3_WERROR=ON)
run(${CMAKE_COMMAND} --build "${shared_build}")
run(${CMAKE_COMMAND} --install "${shared_build}" --prefix "${WORK_DIR}/shared/prefix")
# Hidden by default: the API is exported, the library's internals are not.
file(GLOB kernel_so "${WORK_DIR}/shared/prefix/${LIBDIR}/libp3_kernel.so")
if(NOT kernel_so)
  message(FATAL_ERROR "the shared build installed no libp3_kernel.so")
endif()
find_program(NM nm REQUIRED)
run(${NM} -D -C --defined-only "${kernel_so}")
set(symbols "${last_output}")
foreach(exported "p3_kernel::PGL4::normalizeDet() const" "p3_kernel::fsDistance(" "p3_kernel::detail::runMul(")
  string(FIND "${symbols}" "${exported}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "libp3_kernel.so does not export ${exported}")
  endif()
endforeach()
foreach(internal "KernelTable" "kernels()" "normalizePlain" "scalar_table")
  string(FIND "${symbols}" "${internal}" found)
  if(NOT found EQUAL -1)
    message(FATAL_ERROR "libp3_kernel.so exports the internal ${internal}")
  endif()
endforeach()
consume(shared "${WORK_DIR}/shared/prefix")

# A program's own checks, run by the installed driver of either package.
foreach(variant static shared)
  run("${WORK_DIR}/${variant}/gnu_native/own_checks")
endforeach()

# The Vulkan executor through either package, where it was built.
foreach(variant static shared)
  if(EXISTS "${WORK_DIR}/${variant}/gnu_native/vulkan_consumer")
    # The driver keeps allocations until the process ends: no leak report under sanitizers.
    run(${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 "${WORK_DIR}/${variant}/gnu_native/vulkan_consumer")
  endif()
endforeach()
