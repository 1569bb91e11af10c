# Compile options shared by every target of the project.
#
# Bit-for-bit reproducibility is part of the kernel's contract: products are
# rounded before they are added and sums run in a fixed order. Fused multiply-add
# contraction and -ffast-math would silently break that, so contraction is off
# for every target, and consumers inherit the same requirement through the
# exported kernel target (see p3_kernel's INTERFACE options).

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
