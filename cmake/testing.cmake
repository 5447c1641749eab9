# GoogleTest is built from Debian's sources for whichever target this build
# compiles for, so the native and the cross build use the same framework.
set(OVTRELON_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(CMAKE_CXX_VISIBILITY_PRESET default)
add_subdirectory(${OVTRELON_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)

include(GoogleTest)

if(CMAKE_CROSSCOMPILING)
  # Wine's first start in a new prefix takes several seconds; the prefix is
  # made once at configure time so that no test pays for it.
  set(OVTRELON_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE @ONLY)
  if(NOT EXISTS "${OVTRELON_WINEPREFIX}/system.reg")
    message(STATUS "Creating the Wine prefix ${OVTRELON_WINEPREFIX}")
    execute_process(COMMAND ${CMAKE_BINARY_DIR}/wine-run --boot RESULT_VARIABLE wine_result)
    if(NOT wine_result EQUAL 0)
      message(FATAL_ERROR "wineboot failed (${wine_result})")
    endif()
  endif()
endif()

# Registers every GoogleTest case of a test program with CTest. Under Wine
# each program is one CTest test, because every start of a program there
# costs a fraction of a second. LABELS, if given, go on every test made.
# SHARED_DIR says that the program writes or reads the shared directory's
# value in the registry tree of the library as built, which no two such
# tests may do at once.
function(ovtrelon_register_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHARED_DIR" "" "LABELS")
  set(labels)
  if(arg_LABELS)
    set(labels LABELS "${arg_LABELS}")
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
    # The programs share the prefix's one registry, where tests write keys.
    set_tests_properties(${target} PROPERTIES RESOURCE_LOCK wine-registry ${labels})
  elseif(arg_SHARED_DIR)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES RESOURCE_LOCK shared-dir
                                                                   ${labels})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${labels})
  endif()
endfunction()

# A GoogleTest program: SOURCES (a folder may add more with
# target_sources) linked with LIBRARY (ovtrelonmgr, the shipped library as
# hosts load it, or ovtrelonmgr_internal, with the test switches), the test
# support, the test plug-ins' headers, GoogleTest's main and nlohmann-json,
# built after the test plug-ins and registered with ovtrelon_register_gtest
# (LABELS and SHARED_DIR as there).
function(ovtrelon_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "SHARED_DIR" "LIBRARY" "SOURCES;LABELS")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARY} ovtrelon_testsupport
                                          ovtrelon_test_plugin_headers GTest::gtest_main
                                          nlohmann_json::nlohmann_json)
  add_dependencies(${target} ovtrelon_test_plugins)
  set(labels)
  if(arg_LABELS)
    set(labels LABELS "${arg_LABELS}")
  endif()
  set(sharedDir)
  if(arg_SHARED_DIR)
    set(sharedDir SHARED_DIR)
  endif()
  ovtrelon_register_gtest(${target} ${labels} ${sharedDir})
endfunction()

# nlohmann-json, header-only, for tests. The cross build must not search the
# host's /usr/include (its C library headers would shadow mingw's), so there
# the headers are reached through a link in the build tree.
if(CMAKE_CROSSCOMPILING)
  set(OVTRELON_NLOHMANN_JSON_DIR "/usr/include/nlohmann" CACHE PATH "nlohmann-json headers")
  set(ovtrelon_test_include_dir ${CMAKE_BINARY_DIR}/test-include)
  file(MAKE_DIRECTORY ${ovtrelon_test_include_dir})
  file(CREATE_LINK ${OVTRELON_NLOHMANN_JSON_DIR} ${ovtrelon_test_include_dir}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                             ${ovtrelon_test_include_dir})
else()
  find_package(nlohmann_json 3 REQUIRED)
endif()
