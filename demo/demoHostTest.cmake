# ovtrelon-demo-host on registrations, each naming its library by a path
# relative to the host's current folder: the demo's translator is shown;
# another plug-in's is refused with a message (not read as the demo's
# object), also when its library has the demo's file name in another
# folder; a missing one is reported with a probe command that carries its
# name to the probe as it is.
#
#   cmake -DHOST=... -DDEMO=... -DOTHER=... -DWORK=... [-DRUNNER=...] -P demoHostTest.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
get_filename_component(demo_name ${DEMO} NAME)
get_filename_component(other_name ${OTHER} NAME)
get_filename_component(host_dir ${HOST} DIRECTORY)
file(COPY ${DEMO} ${OTHER} DESTINATION ${WORK})
file(MAKE_DIRECTORY ${WORK}/elsewhere)
file(COPY_FILE ${OTHER} ${WORK}/elsewhere/${demo_name})
file(WRITE ${WORK}/demo.json "{\"ovtrelon_lib_win32\": \"./${demo_name}\", \"greeting\": \"Hello\"}\n")
file(WRITE ${WORK}/other.json "{\"ovtrelon_lib_win32\": \"./${other_name}\"}\n")
file(WRITE ${WORK}/namesake.json "{\"ovtrelon_lib_win32\": \"./elsewhere/${demo_name}\"}\n")
if(RUNNER)
  # Windows finds the manager's DLL beside the host.
  file(GLOB manager ${host_dir}/ovtrelonmgr.dll)
  file(COPY ${HOST} ${manager} DESTINATION ${WORK})
  get_filename_component(host_name ${HOST} NAME)
  set(HOST ${WORK}/${host_name})
endif()

# The probe command of a name that a shell or cmd.exe would split or expand.
set(hostile "it's a --name")
if(HOST MATCHES "\\.exe$")
  set(hostile_command "ovtrelon-probe -- \"it's a --name\"")
else()
  set(hostile_command "ovtrelon-probe -- 'it'\\\\''s a --name'")
endif()

# name | exit status | what standard output holds | what standard error holds
# (a semicolon, which would split the row, is matched by a dot)
set(cases
  "demo|0|^Hello\n\\(the translator \"demo\" received|^$"
  "other|2|^$|^ovtrelon-demo-host: the translator \"other\" is not the demo's \\(its library is [^\n]*${other_name}, not ${demo_name}\\)"
  "namesake|2|^$|^ovtrelon-demo-host: the translator \"namesake\" is not the demo's \\(its library is [^\n]*elsewhere.${demo_name}, not ${demo_name}\\): this host shows only what the demo translator received. ovtrelon-probe -- namesake creates any translator\n$"
  "absent|1|^no translator \"absent\": code -52006. ovtrelon-probe -- absent says why\n$|^$"
  "${hostile}|1|^no translator \"${hostile}\": code -52006. ${hostile_command} says why\n$|^$"
  "tab\there|1|^no translator \"tab\there\": code -52006. ovtrelon-probe -- NAME with the name above says why\n$|^$")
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
