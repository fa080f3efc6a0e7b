# What the test-server fixtures (SmbFarm.cmake, AdDc.cmake) have in common.
#
# As root every farm and DC runs in a private network namespace, so that the machine's
# own Samba (port 445 on every address) or KDC is never in the way and never touched.
# The fixtures of one test folder share the namespace TARNWICK_TEST_NETNS, named after
# the build folder. A test joins it through scripts/farmexec, which reads "netns" from
# the farm.json / addc.json that the test's TARNWICK_FARM* or TARNWICK_ADDC* variables
# name:
# - every executable target made after this file is included gets farmexec as its test
#   launcher, so add_test(COMMAND <target> ...) and gtest_discover_tests() need nothing;
# - a test whose command is not an executable target (a script) starts with
#   ${TARNWICK_FARMEXEC}: add_test(NAME t COMMAND ${TARNWICK_FARMEXEC} python3 t.py).
# As a normal user there is no namespace and farmexec just runs the command.

include_guard(GLOBAL)

set(TARNWICK_FARMEXEC "${CMAKE_CURRENT_LIST_DIR}/../scripts/farmexec")
cmake_path(NORMAL_PATH TARNWICK_FARMEXEC)

if(NOT CMAKE_CROSSCOMPILING)
  if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
    set(CMAKE_TEST_LAUNCHER "${TARNWICK_FARMEXEC}")
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNWICK_FARMEXEC}")
  endif()
elseif(WIN32)
  # The Windows build's tests run under wine, in the farm's namespace like the others.
  set(TARNWICK_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run")
  cmake_path(NORMAL_PATH TARNWICK_WINE_RUN)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${TARNWICK_FARMEXEC};${TARNWICK_WINE_RUN};--path;${TARNWICK_WINDOWS_RUNTIME}")
endif()

# The namespace name for the fixtures of the current test folder.
function(tarnwick_test_netns out)
  string(SHA1 hash "${CMAKE_CURRENT_BINARY_DIR}")
  string(SUBSTRING "${hash}" 0 12 hash)
  set(${out} "tw-${hash}" PARENT_SCOPE)
endfunction()

#   _tarnwick_server_fixture(<fixture> KIND <smb|addc> FILE <json the start writes>
#                            START <command...> STOP <command...>
#                            [START_TIMEOUT <s>] [SKIP_RETURN_CODE <n>])
# adds <fixture>.start (FIXTURES_SETUP) and <fixture>.stop (FIXTURES_CLEANUP), labelled
# smb, and remembers FILE for _tarnwick_use_server_fixture().
function(_tarnwick_server_fixture name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "KIND;FILE;START_TIMEOUT;SKIP_RETURN_CODE"
                        "START;STOP")
  if(NOT ARG_START_TIMEOUT)
    set(ARG_START_TIMEOUT 120)
  endif()
  add_test(NAME ${name}.start COMMAND ${ARG_START})
  set_tests_properties(${name}.start PROPERTIES
                       FIXTURES_SETUP ${name} LABELS smb TIMEOUT ${ARG_START_TIMEOUT})
  if(ARG_SKIP_RETURN_CODE)
    set_tests_properties(${name}.start PROPERTIES SKIP_RETURN_CODE ${ARG_SKIP_RETURN_CODE})
  endif()
  add_test(NAME ${name}.stop COMMAND ${ARG_STOP})
  set_tests_properties(${name}.stop PROPERTIES FIXTURES_CLEANUP ${name} LABELS smb TIMEOUT 60)
  set_property(GLOBAL PROPERTY TARNWICK_${ARG_KIND}_FIXTURE_${name} "${ARG_FILE}")
endfunction()

#   _tarnwick_use_server_fixture(<kind> <fixture> <variable> <function> TESTS <test>...)
# makes the tests require the fixture and sets <variable>=<its json> in their environment.
function(_tarnwick_use_server_fixture kind fixture variable caller)
  cmake_parse_arguments(PARSE_ARGV 4 ARG "" "" "TESTS")
  get_property(file GLOBAL PROPERTY TARNWICK_${kind}_FIXTURE_${fixture})
  if(NOT file)
    message(FATAL_ERROR "no ${kind} fixture named ${fixture}: call ${caller} first")
  endif()
  foreach(test IN LISTS ARG_TESTS)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "${variable}=${file}")
  endforeach()
endfunction()
