# What `cmake --install` puts in place: the program, both libraries, the
# public header as <vorn/encoder.h>, the pkg-config file, the CMake package
# with the target vorn::vorn, and the manual page.
include(CMakePackageConfigHelpers)

set(VORN_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vorn)

install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS vorn_shared EXPORT vornTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vorn_static ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/encoder/encoder.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vorn)
install(FILES ${VORN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The pkg-config file finds the prefix from its own place, so the installed
# tree can be moved (or installed with --prefix) as a whole.
file(RELATIVE_PATH VORN_PC_PREFIX_FROM_PCFILEDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VORN_PC_PREFIX_FROM_PCFILEDIR "${VORN_PC_PREFIX_FROM_PCFILEDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vorn.pc.in ${PROJECT_BINARY_DIR}/vorn.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vorn.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT vornTargets NAMESPACE vorn:: DESTINATION ${VORN_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vornConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/vornConfig.cmake
                              INSTALL_DESTINATION ${VORN_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vornConfig.cmake ${PROJECT_BINARY_DIR}/vornConfigVersion.cmake
        DESTINATION ${VORN_CMAKE_PACKAGE_DIR})
