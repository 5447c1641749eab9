# What `cmake --install` puts in place: the library, its public header, a
# CMake package (find_package(ovtrelonmgr) gives ovtrelonmgr::ovtrelonmgr)
# and a pkg-config file. The tool installs itself from probe/.
include(CMakePackageConfigHelpers)

set(OVTRELON_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovtrelonmgr)

install(TARGETS ovtrelonmgr EXPORT ovtrelonmgrTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/ovtrelonmgr.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT ovtrelonmgrTargets NAMESPACE ovtrelonmgr::
        DESTINATION ${OVTRELON_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ovtrelonmgrConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/ovtrelonmgrConfig.cmake
                              INSTALL_DESTINATION ${OVTRELON_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ovtrelonmgrConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ovtrelonmgrConfig.cmake
              ${CMAKE_BINARY_DIR}/ovtrelonmgrConfigVersion.cmake
        DESTINATION ${OVTRELON_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so the install
# may be moved or made with `cmake --install --prefix`.
file(RELATIVE_PATH OVTRELON_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/ovtrelonmgr.pc.in ${CMAKE_BINARY_DIR}/ovtrelonmgr.pc
               @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ovtrelonmgr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
