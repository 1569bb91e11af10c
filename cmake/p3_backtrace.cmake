# Locates the libbacktrace that ships with GCC, which names function, file and
# line for an address. Its header sits in GCC's private include directory, which
# must not be put on clang's include path (it holds GCC's own builtin headers),
# so only the header's full path is passed on.
#
# Result: P3_HAVE_LIBBACKTRACE; when ON, P3_BACKTRACE_LIBRARY (the archive's
# full path) and P3_BACKTRACE_HEADER (the header's). Plain paths rather than a
# target, so that an installed static library can name the archive it needs.

set(P3_HAVE_LIBBACKTRACE OFF)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
  OUTPUT_VARIABLE _p3_bt_lib OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(IS_ABSOLUTE "${_p3_bt_lib}" AND EXISTS "${_p3_bt_lib}")
  get_filename_component(_p3_bt_dir "${_p3_bt_lib}" DIRECTORY)
  find_file(P3_BACKTRACE_HEADER backtrace.h PATHS "${_p3_bt_dir}/include" NO_DEFAULT_PATH)
  if(P3_BACKTRACE_HEADER)
    set(P3_HAVE_LIBBACKTRACE ON)
    set(P3_BACKTRACE_LIBRARY "${_p3_bt_lib}")
  endif()
endif()
if(NOT P3_HAVE_LIBBACKTRACE)
  message(STATUS "p3: libbacktrace not found; leak reports will show addresses instead of file:line")
endif()
