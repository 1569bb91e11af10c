# cmake -P script: fails when a source file differs from what clang-format makes of it.
file(GLOB_RECURSE sources
  "${SOURCE_DIR}/include/*.hpp" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.inl"
  "${SOURCE_DIR}/selfcheck/*.hpp" "${SOURCE_DIR}/selfcheck/*.cpp"
  "${SOURCE_DIR}/tests/*.hpp" "${SOURCE_DIR}/tests/*.cpp"
  "${SOURCE_DIR}/examples/*.cpp" "${SOURCE_DIR}/apps/*.cpp" "${SOURCE_DIR}/bench/*.cpp" "${SOURCE_DIR}/bench/*.hpp" "${SOURCE_DIR}/fuzz/*.cpp")
list(SORT sources)
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "some files are not formatted; run: clang-format -i <file> (the style is in .clang-format)")
endif()
