# How the shared library is linked on Linux, with GNU ld or a linker that
# takes its options: a version script, written from the export list, names
# the exports and hides everything else, and no symbol may stay undefined.
# The libraries that the seam calls are the loader's.
#
# The C++ library (libstdc++) is linked into the library, its symbols hidden
# by the same script, so that a host loads no C++ library for it and the
# loader has far fewer symbols to resolve. A host with a C++ library of its
# own then holds two copies; none of their objects crosses the boundary,
# which is C. The unwinder (libgcc_s) stays shared: an exception that a
# plug-in lets out is thrown by the plug-in's C++ library and caught by the
# manager's, and both must walk the stack with the one unwinder of the
# process (a second, static one would not know the first one's frames).
# It is a needed library, loaded with the library: loaded only when
# something is first thrown, it could fail to load just when the process is
# short of descriptors or memory, and the failure would end the process
# instead of reaching the host as a code.
# The parts of the C++ library that nothing calls are left out of the file
# (--gc-sections); the handler of a pure virtual call, which the code only
# names weakly, is linked in, so that no C++ symbol is left for the process
# to supply. Builds under a sanitizer keep the shared C++ library,
# whose allocation and throw functions the sanitizer's runtime replaces.
#
#   ovtrelon_link_system(OBJECTS LIBRARY EXPORTS)
# OBJECTS is the object library of the seam, LIBRARY the shared library and
# EXPORTS the list of exported names. The export file written lands in the
# LIBRARY's property OVTRELON_EXPORT_FILE; OVTRELON_OWN_CXX_RUNTIME is ON
# where the library carries its C++ library.
function(ovtrelon_link_system objects library exports)
  # libovtrelonmgr.so.0 for hosts, libovtrelonmgr.so for their builds, and
  # the full version in the real file's name (the probe reads it there).
  set_target_properties(${library} PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${PROJECT_VERSION_MAJOR})
  list(JOIN exports ";\n    " names)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${library}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${names};\n  local:\n    *;\n};\n")
  target_link_options(${library} PRIVATE "LINKER:--version-script=${map}" "LINKER:--no-undefined")
  if(NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    target_link_options(${library} PRIVATE -static-libstdc++ "LINKER:--gc-sections"
                                           "LINKER:--undefined=__cxa_pure_virtual")
    target_sources(${library} PRIVATE
                   ${PROJECT_SOURCE_DIR}/source/ovhosk/platform/cxxRuntime_linux.cpp)
    set_property(TARGET ${library} PROPERTY OVTRELON_OWN_CXX_RUNTIME ON)
  endif()
  set_property(TARGET ${library} APPEND PROPERTY LINK_DEPENDS ${map})
  set_property(TARGET ${library} PROPERTY OVTRELON_EXPORT_FILE ${map})
  target_link_libraries(${library} PRIVATE ${CMAKE_DL_LIBS})
  target_link_libraries(${objects} PUBLIC ${CMAKE_DL_LIBS})
endfunction()
