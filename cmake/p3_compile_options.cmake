# Compile options shared by every target of the project.
#
# Bit-for-bit reproducibility is part of the kernel's contract: products are
# rounded before they are added and sums run in a fixed order. Fused multiply-add
# contraction and -ffast-math would silently break that, so contraction is off
# for every target of ours. Consumers need no flag: the public headers' inline
# code cannot be fused, and goes out of line where the consumer's unit allows
# value-changing optimisations (include/p3_kernel/detail/fp.hpp).

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

if(CMAKE_CXX_FLAGS MATCHES "fast-math|Ofast")
  message(FATAL_ERROR "p3 must not be built with -ffast-math or -Ofast: its results are reproducible bit for bit")
endif()

# p3_target_defaults(<target>): warnings and floating-point mode for a target of ours.
function(p3_target_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wimplicit-fallthrough
    -ffp-contract=off -fno-fast-math
    # Reports name files relative to the source tree, wherever it was built.
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  if(P3_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Tuned to the build machine: the results do not change (contraction stays off),
# but the binaries may not run on an older processor.
option(P3_NATIVE "Compile everything with -march=native" OFF)
if(P3_NATIVE)
  add_compile_options(-march=native)
endif()

option(P3_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(P3_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
endif()

include(GenerateExportHeader)

# p3_library(<target> <export name>): what every installed p3 library shares.
# Only what the API declares with <TARGET>_EXPORT is visible outside a shared
# build; the generated <target>/export.hpp holds the macro. Nothing here is a
# usage requirement beyond C++20 and, for a static build, the macro's switch.
function(p3_library target export_name)
  string(TOUPPER "${target}" upper)
  set(header "${PROJECT_BINARY_DIR}/include/${target}/export.hpp")
  generate_export_header(${target} BASE_NAME ${upper} EXPORT_FILE_NAME "${header}")
  target_sources(${target} PUBLIC FILE_SET export_header TYPE HEADERS
    BASE_DIRS "${PROJECT_BINARY_DIR}/include" FILES "${header}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    target_compile_definitions(${target} PUBLIC ${upper}_STATIC_DEFINE)
  endif()
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES
    EXPORT_NAME ${export_name}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
    # A shared library finds the p3 libraries it needs beside itself, wherever the package is installed.
    INSTALL_RPATH "$ORIGIN")
endfunction()
