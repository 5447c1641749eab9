# Compiles entry point definitions against the public header, in C and in
# C++: the macro and a plain definition of the right shape compile, and
# another return type, parameter list or (on 32-bit Windows) calling
# convention is a compile error. In C++ a plain definition with another
# parameter list is an overload with C++ linkage, which is never exported
# under the entry point's name; with C linkage it is refused.
#
#   cmake -DCC=... -DCXX=... -DINCLUDE=... -DWORK=... -DWINDOWS=0|1
#         [-DFLAGS=...] -P entryPointPrototype.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
separate_arguments(flags UNIX_COMMAND "${FLAGS}")

# "@" stands for ";", which would split the list.
set(use "(void)name@ (void)info@ (void)status@ return 0@")
set(use2 "(void)name@ (void)status@ return 0@")
# Each case: languages (c, cxx or both)|expected (ok or error)|definition.
set(cases
    "c cxx|ok|OVTRELON_DEFINE_CREATE(name, info, status) { ${use} }"
    "c cxx|ok|Trelon* ovtrelon_exported_create(const char* name, const char* info, Status* status) { ${use} }"
    "c cxx|error|int ovtrelon_exported_create(const char* name, const char* info, Status* status) { ${use} }"
    "c cxx|error|OVTRELON_EXTERN_C Trelon* ovtrelon_exported_create(const char* name, const char* info, Status* status, int extra) { (void)extra@ ${use} }"
    "c cxx|error|OVTRELON_EXTERN_C Trelon* ovtrelon_exported_create(const char* name, Status* status) { ${use2} }")
if(WINDOWS)
  list(APPEND cases
       "c cxx|error|Trelon* __stdcall ovtrelon_exported_create(const char* name, const char* info, Status* status) { ${use} }"
       "c cxx|error|OVTRELON_EXTERN_C __declspec(dllexport) Trelon* __stdcall ovtrelon_exported_create(const char* name, const char* info, Status* status) { ${use} }")
endif()

set(index 0)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" fields "${case}")
  separate_arguments(languages UNIX_COMMAND "${CMAKE_MATCH_1}")
  set(expected ${CMAKE_MATCH_2})
  set(definition "${CMAKE_MATCH_3}")
  foreach(language IN LISTS languages)
    math(EXPR index "${index} + 1")
    if(language STREQUAL "c")
      set(source ${WORK}/case${index}.c)
      set(compiler ${CC})
      set(standard -std=c11)
    else()
      set(source ${WORK}/case${index}.cpp)
      set(compiler ${CXX})
      set(standard -std=c++17)
    endif()
    string(REPLACE "@" ";" text "${definition}")
    file(WRITE ${source} "#include <ovtrelonmgr.h>\n${text}\n")
    execute_process(COMMAND ${compiler} ${flags} ${standard} -Wall -Werror -I${INCLUDE}
                            -fsyntax-only ${source}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(result EQUAL 0)
      set(got ok)
    else()
      set(got error)
    endif()
    # A refused definition must be refused for the header's prototype (the
    # compiler points at it), not for a slip in the case's own text.
    string(REGEX MATCH "error:[^\n]*" first "${output}")
    if(got STREQUAL "error" AND NOT output MATCHES "ovtrelonmgr\\.h:[0-9]+")
      set(got "error unrelated to the entry point")
    endif()
    if(NOT got STREQUAL expected)
      message(SEND_ERROR "${language}: expected ${expected}, got ${got}: ${definition}\n${output}")
    else()
      message(STATUS "${language} ${got}: ${definition}  ${first}")
    endif()
  endforeach()
endforeach()
