# Run by CTest (cmake -P semantics, from the include file that digestbox_add_test generates):
# registers each test of a GoogleTest program under the name --gtest_filter takes,
# "Suite.Test", "Suite/Instance.Test" or "Suite.Test/Instance", without the type or value that
# --gtest_list_tests prints after it (CMake's gtest_discover_tests puts those in the name, and
# misreads a typed suite whose instances are named: up to 247 columns for a kernel test). The
# list is made again whenever the program, or what says how to make it, is newer than it.
#
# Expects: exe (the program), emulator (a list, empty when none), work_dir, tests_file (where the
# list is kept), include_file (the file that set these), properties (a list of NAME VALUE pairs
# for set_tests_properties, each value a single item).
if(NOT EXISTS "${exe}")
  get_filename_component(program "${exe}" NAME)
  add_test(${program}_NOT_BUILT ${program}_NOT_BUILT)
  return()
endif()
if(NOT EXISTS "${tests_file}" OR NOT "${tests_file}" IS_NEWER_THAN "${exe}" OR
   NOT "${tests_file}" IS_NEWER_THAN "${include_file}" OR
   NOT "${tests_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  execute_process(COMMAND ${emulator} "${exe}" --gtest_list_tests WORKING_DIRECTORY "${work_dir}"
                  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${exe} --gtest_list_tests failed (${status}): ${listing}${errors}")
  endif()
  # A semicolon in a printed type or value stays in its line.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(command "")
  foreach(word IN LISTS emulator ITEMS "${exe}")
    string(APPEND command " [==[${word}]==]")
  endforeach()
  set(text "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(suite AND line MATCHES "^  ([A-Za-z_][A-Za-z0-9_/]*)( .*)?$")
      set(name "${suite}.${CMAKE_MATCH_1}")
      string(APPEND text "add_test([==[${name}]==]${command} [==[--gtest_filter=${name}]==])\n"
                         "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${work_dir}]==]"
                         " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
      if(name MATCHES "(^|\\.)DISABLED_")
        string(APPEND text " DISABLED TRUE")
      endif()
      foreach(item IN LISTS properties)
        string(APPEND text " [==[${item}]==]")
      endforeach()
      string(APPEND text ")\n")
    endif()
  endforeach()
  file(WRITE "${tests_file}" "${text}")
endif()
include("${tests_file}")
