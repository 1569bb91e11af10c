# Installs the libraries and exports them for find_package(p3 CONFIG).
include(CMakePackageConfigHelpers)

# Headers travel with their targets as file sets: the public tree and each
# library's generated export.hpp.
install(TARGETS p3_base EXPORT p3Targets FILE_SET HEADERS)
install(TARGETS p3_kernel p3_rhi EXPORT p3Targets
  FILE_SET HEADERS
  FILE_SET export_header)
if(P3_MESH)
  install(TARGETS p3_mesh EXPORT p3Targets
    FILE_SET HEADERS
    FILE_SET export_header)
endif()
# The self-check API and driver, for programs that run checks of their own.
install(TARGETS p3_selfcheck_api p3_selfcheck_driver EXPORT p3Targets
  FILE_SET HEADERS
  FILE_SET export_header)
if(P3_VULKAN)
  install(TARGETS p3_vulkan EXPORT p3Targets
    FILE_SET HEADERS
    FILE_SET export_header)
endif()

set(P3_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/p3)
install(EXPORT p3Targets NAMESPACE p3:: DESTINATION ${P3_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/p3Config.cmake.in
  ${PROJECT_BINARY_DIR}/p3Config.cmake INSTALL_DESTINATION ${P3_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/p3ConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/p3Config.cmake ${PROJECT_BINARY_DIR}/p3ConfigVersion.cmake
  DESTINATION ${P3_CMAKE_DIR})

# The pkg-config file finds its prefix relative to itself, so an installed tree can be moved;
# how many levels up depends on the library directory (lib, lib/x86_64-linux-gnu).
file(RELATIVE_PATH P3_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" P3_PC_TO_PREFIX "${P3_PC_TO_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(P3_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(P3_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(P3_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  set(P3_PC_PREFIX "\${pcfiledir}/${P3_PC_TO_PREFIX}")
endif()
# A static build's export macros are switched off by a definition, as CMake
# users get through the targets.
set(P3_PC_CFLAGS "")
get_target_property(_p3_kernel_type p3_kernel TYPE)
if(_p3_kernel_type STREQUAL "STATIC_LIBRARY")
  set(P3_PC_CFLAGS "-DP3_KERNEL_STATIC_DEFINE -DP3_MESH_STATIC_DEFINE -DP3_RHI_STATIC_DEFINE")
endif()
set(P3_PC_LIBS "-lp3_rhi -lp3_kernel")
if(P3_MESH)
  set(P3_PC_LIBS "-lp3_mesh ${P3_PC_LIBS}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/p3.pc.in ${PROJECT_BINARY_DIR}/p3.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/p3.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(P3_SELFCHECK)
  install(TARGETS p3_selfcheck RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
