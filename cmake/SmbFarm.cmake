# Throw-away Samba servers (scripts/smbfarm) as a CTest fixture.
#
#   tarnwick_smb_fixture(NAME <fixture> CONFIG <farm config .json>
#                        [STATE_DIR <dir>] [FARM_JSON_VAR <variable>])
# adds the tests <fixture>.start (FIXTURES_SETUP) and <fixture>.stop (FIXTURES_CLEANUP),
# labelled smb, and sets <fixture>_FARM_JSON (or <variable>) in the caller's scope to the
# farm.json that the servers are described in. STATE_DIR defaults to
# ${CMAKE_CURRENT_BINARY_DIR}/<fixture>.farm; as root, the folders above it must be
# searchable by other accounts (build folders normally are).
#
#   tarnwick_use_smb_fixture(<fixture> TESTS <test>...)
# makes the tests require the fixture and sets TARNWICK_FARM=<farm.json> in their
# environment. For tests that gtest_discover_tests() creates, pass the same through its
# PROPERTIES instead:
#   gtest_discover_tests(my_tests PROPERTIES LABELS smb FIXTURES_REQUIRED <fixture>
#                        ENVIRONMENT TARNWICK_FARM=${<fixture>_FARM_JSON})

set(TARNWICK_SMBFARM "${CMAKE_CURRENT_LIST_DIR}/../scripts/smbfarm")
cmake_path(NORMAL_PATH TARNWICK_SMBFARM)

function(tarnwick_smb_fixture)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;CONFIG;STATE_DIR;FARM_JSON_VAR" "")
  if(NOT ARG_NAME OR NOT ARG_CONFIG)
    message(FATAL_ERROR "tarnwick_smb_fixture needs NAME and CONFIG")
  endif()
  if(NOT ARG_STATE_DIR)
    set(ARG_STATE_DIR "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.farm")
  endif()
  if(NOT ARG_FARM_JSON_VAR)
    set(ARG_FARM_JSON_VAR "${ARG_NAME}_FARM_JSON")
  endif()
  cmake_path(ABSOLUTE_PATH ARG_CONFIG BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")

  add_test(NAME ${ARG_NAME}.start
           COMMAND "${TARNWICK_SMBFARM}" start --config "${ARG_CONFIG}" --state "${ARG_STATE_DIR}")
  set_tests_properties(${ARG_NAME}.start PROPERTIES
                       FIXTURES_SETUP ${ARG_NAME} LABELS smb TIMEOUT 120)
  add_test(NAME ${ARG_NAME}.stop COMMAND "${TARNWICK_SMBFARM}" stop --state "${ARG_STATE_DIR}")
  set_tests_properties(${ARG_NAME}.stop PROPERTIES
                       FIXTURES_CLEANUP ${ARG_NAME} LABELS smb TIMEOUT 60)
  set_property(GLOBAL PROPERTY TARNWICK_SMB_FIXTURE_${ARG_NAME} "${ARG_STATE_DIR}/farm.json")
  set(${ARG_FARM_JSON_VAR} "${ARG_STATE_DIR}/farm.json" PARENT_SCOPE)
endfunction()

function(tarnwick_use_smb_fixture fixture)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "TESTS")
  get_property(farm_json GLOBAL PROPERTY TARNWICK_SMB_FIXTURE_${fixture})
  if(NOT farm_json)
    message(FATAL_ERROR "no smb fixture named ${fixture}: call tarnwick_smb_fixture first")
  endif()
  foreach(test IN LISTS ARG_TESTS)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TARNWICK_FARM=${farm_json}")
  endforeach()
endfunction()
