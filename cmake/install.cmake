# What `cmake --install` puts in place: the library, its public headers, a
# CMake package (find_package(ovtrelonmgr) gives ovtrelonmgr::ovtrelonmgr)
# and a pkg-config file. The tool installs itself from probe/. On Linux both
# the package and the pkg-config file name the registry tree's root that the
# installed library reads, below the prefix it was installed to, so that a
# host's installer knows where to write its registry values.
include(CMakePackageConfigHelpers)

set(OVTRELON_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ovtrelonmgr)

install(TARGETS ovtrelonmgr EXPORT ovtrelonmgrTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The C interface, the names of its step trace, the C host helpers and the
# C++ owners over them.
install(FILES ${PROJECT_SOURCE_DIR}/include/ovtrelonmgr.h
              ${PROJECT_SOURCE_DIR}/include/ovtrelonmgr_trace.h
              ${PROJECT_SOURCE_DIR}/include/ovtrelonmgr_host.h
              ${PROJECT_SOURCE_DIR}/include/ovtrelonmgr.hpp
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The JSON Schema of registration files, which editors check them with; on
# Windows it lies beside INSTALL.txt (cmake/windowsPackage.cmake).
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/ovtrelon-registration.schema.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/ovtrelon)
endif()

install(EXPORT ovtrelonmgrTargets NAMESPACE ovtrelonmgr::
        DESTINATION ${OVTRELON_CMAKE_PACKAGE_DIR})
if(WIN32)
  set(OVTRELON_PC_REGISTRYDIR "")
  set(OVTRELON_CONFIG_REGISTRYDIR "")
elseif(IS_ABSOLUTE "${OVTRELON_INSTALLED_REGISTRY_DIR}")
  set(OVTRELON_PC_REGISTRYDIR "registrydir=${OVTRELON_INSTALLED_REGISTRY_DIR}")
  set(OVTRELON_CONFIG_REGISTRYDIR
      "set(OVTRELONMGR_REGISTRY_DIR \"${OVTRELON_INSTALLED_REGISTRY_DIR}\")")
else()
  # The tree the installed library reads, found from the install's libdir
  # as the library finds it from its own folder.
  set(OVTRELON_PC_REGISTRYDIR "registrydir=\${libdir}/${OVTRELON_INSTALLED_REGISTRY_DIR}")
  set(OVTRELON_CONFIG_REGISTRYDIR "get_filename_component(OVTRELONMGR_REGISTRY_DIR \
\"\${PACKAGE_PREFIX_DIR}/${CMAKE_INSTALL_LIBDIR}/${OVTRELON_INSTALLED_REGISTRY_DIR}\" ABSOLUTE)")
endif()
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
