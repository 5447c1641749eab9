# ovtrelon-demo-host on three registrations, each naming its library by a
# path relative to the host's current folder: the demo's translator is
# shown, another plug-in's is refused with a message (not read as the
# demo's object), a missing one is reported as before.
#
#   cmake -DHOST=... -DDEMO=... -DOTHER=... -DWORK=... [-DRUNNER=...] -P demoHostTest.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(demo_name ${DEMO} NAME)
get_filename_component(other_name ${OTHER} NAME)
get_filename_component(host_dir ${HOST} DIRECTORY)
file(COPY ${DEMO} ${OTHER} DESTINATION ${WORK})
file(WRITE ${WORK}/demo.json "{\"ovtrelon_lib_win32\": \"./${demo_name}\", \"greeting\": \"Hello\"}\n")
file(WRITE ${WORK}/other.json "{\"ovtrelon_lib_win32\": \"./${other_name}\"}\n")
if(RUNNER)
  # Windows finds the manager's DLL beside the host.
  file(GLOB manager ${host_dir}/ovtrelonmgr.dll)
  file(COPY ${HOST} ${manager} DESTINATION ${WORK})
  get_filename_component(host_name ${HOST} NAME)
  set(HOST ${WORK}/${host_name})
endif()

# name | exit status | what standard output holds | what standard error holds
set(cases
  "demo|0|^Hello\n\\(the translator \"demo\" received|^$"
  "other|2|^$|^ovtrelon-demo-host: the translator \"other\" is not the demo's \\(its library is [^\n]*${other_name}, not ${demo_name}\\)"
  "absent|1|^no translator \"absent\": code -52006|^$")
set(failures 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 expected)
  list(GET fields 2 out_pattern)
  list(GET fields 3 err_pattern)
  execute_process(COMMAND ${RUNNER} ${HOST} ${name} .
                  WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\r" "" out "${out}")
  string(REPLACE "\r" "" err "${err}")
  if(NOT result STREQUAL expected OR NOT out MATCHES "${out_pattern}" OR NOT err MATCHES "${err_pattern}")
    math(EXPR failures "${failures} + 1")
    message("${name}: exit ${result} (expected ${expected})\nstdout: ${out}\nstderr: ${err}")
  else()
    message("${name}: exit ${result} as expected")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) went wrong")
endif()
