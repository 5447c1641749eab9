# How the shared library is linked on Linux, with GNU ld or a linker that
# takes its options: a version script, written from the export list, names
# the exports and hides everything else, and no symbol may stay undefined.
# The libraries that the seam calls are the loader's.
#
#   ovtrelon_link_system(OBJECTS LIBRARY EXPORTS)
# OBJECTS is the object library of the seam, LIBRARY the shared library and
# EXPORTS the list of exported names. The export file written lands in the
# LIBRARY's property OVTRELON_EXPORT_FILE.
function(ovtrelon_link_system objects library exports)
  # libovtrelonmgr.so.0 for hosts, libovtrelonmgr.so for their builds, and
  # the full version in the real file's name (the probe reads it there).
  set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR})
  list(JOIN exports ";\n    " names)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${library}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${names};\n  local:\n    *;\n};\n")
  target_link_options(${library} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
  set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${map})
  set_property(TARGET ${library} PROPERTY OVTRELON_EXPORT_FILE ${map})
  target_link_libraries(${library} PRIVATE ${CMAKE_DL_LIBS})
  target_link_libraries(${objects} PUBLIC ${CMAKE_DL_LIBS})
endfunction()
