cmake_policy(VERSION 3.25)
# Fails unless LIBRARY exports exactly the four functions of the public
# interface; for a DLL also unless it imports only the system's own DLLs,
# and with OWN_CXX_RUNTIME unless it needs no shared C++ library and takes
# no C++ symbol from the process.
set(expected ovtrelonmgr_createSession ovtrelonmgr_createTrelon ovtrelonmgr_destroySession
             ovtrelonmgr_destroyTrelon)

if(WINDOWS)
  execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${LIBRARY}")
  endif()
  # The name pointer table lists one "[ n] name" line per exported name.
  string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\][^\n]*\n)*)"
         table "${dump}")
  string(REGEX MATCHALL "\\][ \t]+[A-Za-z_0-9@]+" names "${CMAKE_MATCH_1}")
  list(TRANSFORM names REPLACE "\\][ \t]+" "")
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  list(TRANSFORM imports REPLACE "DLL Name: " "")
  list(TRANSFORM imports TOLOWER)
  set(system_dlls kernel32.dll advapi32.dll shell32.dll msvcrt.dll user32.dll ntdll.dll)
  foreach(dll IN LISTS imports)
    if(NOT dll IN_LIST system_dlls AND NOT dll MATCHES "^api-ms-win-")
      message(FATAL_ERROR "${LIBRARY} imports ${dll}, which is not a system DLL")
    endif()
  endforeach()
  message(STATUS "imports: ${imports}")
else()
  if(OWN_CXX_RUNTIME)
    execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
    string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${dump}")
    message(STATUS "needed: ${needed}")
    if(NOT rc EQUAL 0 OR needed STREQUAL "" OR needed MATCHES "libstdc\\+\\+")
      message(FATAL_ERROR "${LIBRARY} needs the shared C++ library: ${needed}")
    endif()
    # Nor may it take anything of a C++ library from the process, weakly
    # or not: it would bind to the host's copy where the host has one.
    execute_process(COMMAND ${NM} -D --undefined-only ${LIBRARY} OUTPUT_VARIABLE imports
                    RESULT_VARIABLE rc)
    string(REGEX MATCHALL "[ \n](_Z|__cxa_|__gxx_)[^ \n]*" cxx "${imports}")
    list(FILTER cxx EXCLUDE REGEX "@GLIBC_")  # __cxa_atexit, __cxa_finalize
    if(NOT rc EQUAL 0 OR cxx)
      message(FATAL_ERROR "${LIBRARY} takes from the process: ${cxx}")
    endif()
  endif()
  # Every symbol with a definition counts, weak and unique ones included.
  execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${dump}")
  set(names "")
  foreach(line IN LISTS lines)
    # Symbol versions and the version node itself are not exports of ours.
    if(NOT line MATCHES " A " AND line MATCHES "^[0-9a-f]* *[A-Za-z] ([^ @]+)")
      list(APPEND names ${CMAKE_MATCH_1})
    endif()
  endforeach()
endif()

list(SORT names)
message(STATUS "exports: ${names}")
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports [${names}], expected [${expected}]")
endif()
