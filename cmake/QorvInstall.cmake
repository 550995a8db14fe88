# What `cmake --install` lays out: the public headers, both shared libraries with their
# soname links, a CMake package (find_package(qorv) gives qorv::traderapi and
# qorv::mduserapi) and a pkg-config file for each library. The test front program goes
# to bin/ for developing against. The libraries link OpenSSL themselves, so an
# application needs nothing beyond them.
include(CMakePackageConfigHelpers)

install(TARGETS qorvtraderapi qorvmduserapi EXPORT qorvTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/QorvFtdcUserApiStruct.h
  ${PROJECT_SOURCE_DIR}/include/QorvFtdcTraderApi.h
  ${PROJECT_SOURCE_DIR}/include/QorvFtdcMduserApi.h
  ${PROJECT_SOURCE_DIR}/include/DeepSuperviseUserApi.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(QORV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qorv)
install(EXPORT qorvTargets NAMESPACE qorv:: DESTINATION ${QORV_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qorvConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qorvConfig.cmake
  INSTALL_DESTINATION ${QORV_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorvConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorvConfig.cmake ${PROJECT_BINARY_DIR}/qorvConfigVersion.cmake
  DESTINATION ${QORV_CMAKE_DIR})

# The pkg-config files find the prefix from where they lie (pkg-config's pcfiledir), so
# the install works under any prefix, also one given only to `cmake --install --prefix`.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QORV_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(QORV_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH qorv_pc_up "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" qorv_pc_up "${qorv_pc_up}")
  set(QORV_PC_PREFIX "\${pcfiledir}/${qorv_pc_up}")
  set(QORV_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QORV_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(QORV_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(library qorvtraderapi qorvmduserapi)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/${library}.pc.in ${PROJECT_BINARY_DIR}/${library}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${library}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
