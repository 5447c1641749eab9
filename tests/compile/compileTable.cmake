# The compile table of ovtrelonmgr.hpp: each case of hostHelpersCases.cpp
# compiled alone, as C++17 with the warnings as errors, or as C++14. A case
# that must compile fails the test when the compiler refuses it; a case that
# must be refused fails the test when it compiles, or when the compiler
# refuses it for another reason than the one in the table.
#
#   cmake -DCXX=compiler -DINCLUDE_DIR=dir -DSOURCE=file -P compileTable.cmake
cmake_minimum_required(VERSION 3.25)
set(cases
  # case                        standard  outcome   what the refusal must say
  "nullDirectoryInEveryOverload|c++17|compiles|"
  "stringsAndViewsEverywhere|c++17|compiles|"
  "typedAccessAndRelease|c++17|compiles|"
  "errorCodes|c++17|compiles|"
  "xlibAfterHeader|c++17|compiles|"
  "createDropped|c++17|refused|nodiscard|unused-result"
  "tryCreateDropped|c++17|refused|nodiscard|unused-result"
  "releaseDropped|c++17|refused|nodiscard|unused-result"
  "handleCopied|c++17|refused|use of deleted function|call to deleted constructor"
  "asNotATranslatorType|c++17|refused|as<T>\\(\\) takes the plug-in's translator type"
  "nameNotText|c++17|refused|conversion from 'int' to non-scalar type|no matching|invalid conversion|no viable conversion from 'int'"
  "xlibBeforeHeader|c++17|refused|Status is a macro here .* before <X11/Xlib.h>"
  "nullDirectoryInEveryOverload|c++14|refused|ovtrelonmgr.hpp needs C\\+\\+17")

set(failures 0)
foreach(row IN LISTS cases)
  string(REPLACE "|" ";" fields "${row}")
  list(POP_FRONT fields case standard outcome)
  list(JOIN fields "|" reason)
  execute_process(
    COMMAND ${CXX} -std=${standard} -Wall -Wextra -Werror -fsyntax-only -I${INCLUDE_DIR}
            -DCASE_${case} ${SOURCE}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(problem "")
  if(outcome STREQUAL "compiles" AND NOT result EQUAL 0)
    set(problem "refused, but must compile")
  elseif(outcome STREQUAL "refused" AND result EQUAL 0)
    set(problem "compiled, but must be refused")
  elseif(outcome STREQUAL "refused" AND NOT output MATCHES "${reason}")
    set(problem "refused, but not for what the table says (${reason})")
  endif()
  if(problem)
    math(EXPR failures "${failures} + 1")
    message("${case} (${standard}): ${problem}\n${output}")
  else()
    message("${case} (${standard}): ${outcome}")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) of the compile table went wrong")
endif()
