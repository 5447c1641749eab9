# How the DLL is linked on Windows: named without a prefix, with the exports
# of a .def file written from the export list. The seam calls the
# registry's and the shell's DLLs.
#
#   ovtrelon_link_system(OBJECTS LIBRARY EXPORTS)
# OBJECTS is the object library of the seam, LIBRARY the shared library and
# EXPORTS the list of exported names. The .def file written lands in the
# LIBRARY's property OVTRELON_EXPORT_FILE, from which the import library
# for Microsoft's linker is made.
function(ovtrelon_link_system objects library exports)
  set_target_properties(${library} PROPERTIES PREFIX "")
  list(JOIN exports "\n    " names)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${library}.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY ${library}.dll\nEXPORTS\n    ${names}\n")
  target_sources(${library} PRIVATE ${def})
  set_property(TARGET ${library} PROPERTY OVTRELON_EXPORT_FILE ${def})
  target_link_libraries(${library} PRIVATE advapi32 shell32)
  target_link_libraries(${objects} PUBLIC advapi32 shell32)
endfunction()
