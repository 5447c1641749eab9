# The Windows build's extras for Windows users: version resources in the DLL
# and the probe, an import library for Microsoft's linker, the .def file,
# a note on the registry with a .reg file, and the ZIP package made by
#   cmake --build --preset windows --target package
# or, without building the tests and benchmarks, by
#   cmake --preset windows-package && cmake --build --preset windows-package
set(OVTRELON_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging/windows)
set(CPACK_PACKAGE_FILE_NAME ovtrelonmgr-${PROJECT_VERSION}-win32)

# A VERSIONINFO resource for target, with its file name and description.
function(ovtrelon_add_version_resource target type description)
  set(OVTRELON_RC_NAME ${target})
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix)
    set(prefix "")
  endif()
  set(OVTRELON_RC_FILE ${prefix}${target}${CMAKE_${type}_SUFFIX})
  if(type STREQUAL "EXECUTABLE")
    set(OVTRELON_RC_TYPE VFT_APP)
  else()
    set(OVTRELON_RC_TYPE VFT_DLL)
  endif()
  set(OVTRELON_RC_DESCRIPTION ${description})
  set(rc ${CMAKE_BINARY_DIR}/versioninfo/${target}.rc)
  configure_file(${OVTRELON_PACKAGING_DIR}/versioninfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()

ovtrelon_add_version_resource(ovtrelonmgr SHARED_LIBRARY
                              "Translator manager: translator plug-ins created by name")
ovtrelon_add_version_resource(ovtrelon-probe EXECUTABLE
                              "Diagnostic host of the translator manager")

# The import library for Microsoft's linker, made from the same .def file
# as the DLL's exports, in the short import format that Microsoft's own
# tools write: its members are not objects, so a linker that wants every
# object marked safe for exception handling (/SAFESEH, the default for
# 32-bit programs) takes it. mingw's linker reads it too; mingw hosts also
# have libovtrelonmgr.dll.a.
find_program(OVTRELON_LLVM_DLLTOOL NAMES llvm-dlltool REQUIRED)
get_target_property(def ovtrelonmgr OVTRELON_EXPORT_FILE)
set(msvc_implib ${CMAKE_BINARY_DIR}/lib/ovtrelonmgr.lib)
add_custom_command(OUTPUT ${msvc_implib}
                   COMMAND ${OVTRELON_LLVM_DLLTOOL} -m i386 -d ${def} -l ${msvc_implib}
                   DEPENDS ${def} VERBATIM)
add_custom_target(ovtrelonmgr_msvc_implib ALL DEPENDS ${msvc_implib})

install(FILES ${msvc_implib} ${def} DESTINATION ${CMAKE_INSTALL_LIBDIR})
configure_file(${OVTRELON_PACKAGING_DIR}/INSTALL.txt.in ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${OVTRELON_PACKAGING_DIR}/README.txt.in ${CMAKE_BINARY_DIR}/packaging/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(${OVTRELON_PACKAGING_DIR}/ovtrelonmgr.reg.in
               ${CMAKE_BINARY_DIR}/packaging/ovtrelonmgr.reg @ONLY NEWLINE_STYLE CRLF)
# Beside them the JSON Schema of registration files, which the template's
# "$schema" names from examples/mytranslator.
install(FILES ${CMAKE_BINARY_DIR}/packaging/INSTALL.txt ${CMAKE_BINARY_DIR}/packaging/README.txt
              ${CMAKE_BINARY_DIR}/packaging/ovtrelonmgr.reg
              ${PROJECT_SOURCE_DIR}/ovtrelon-registration.schema.json
        DESTINATION .)
# What a Windows developer starts a plug-in or a host from: the guide, the
# trace's documentation, the guide's template and the example hosts that
# INSTALL.txt builds.
install(FILES ${PROJECT_SOURCE_DIR}/docs/writing-a-translator.md ${PROJECT_SOURCE_DIR}/docs/trace.md
        DESTINATION docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/mytranslator ${PROJECT_SOURCE_DIR}/examples/host
        DESTINATION examples)

# One ZIP with everything, the demo component included.
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME ovtrelonmgr)
set(CPACK_PACKAGE_VENDOR Orvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified demo)
set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
# Everything in one folder named as the package; no debug information.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
