# Throw-away Samba servers (scripts/smbfarm) as a CTest fixture.
#
#   tarnwick_smb_fixture(NAME <fixture> CONFIG <farm config .json>
#                        [STATE_DIR <dir>] [FARM_JSON_VAR <variable>] [NETNS <name|none>])
# adds the tests <fixture>.start (FIXTURES_SETUP) and <fixture>.stop (FIXTURES_CLEANUP),
# labelled smb, and sets <fixture>_FARM_JSON (or <variable>) in the caller's scope to the
# farm.json that the servers are described in. STATE_DIR defaults to
# ${CMAKE_CURRENT_BINARY_DIR}/<fixture>.farm; as root, the folders above it must be
# searchable by other accounts (build folders normally are). As root the farm runs in
# the network namespace NETNS (default: the folder's own, see TestServers.cmake).
#
#   tarnwick_use_smb_fixture(<fixture> TESTS <test>...)
# makes the tests require the fixture and sets TARNWICK_FARM=<farm.json> in their
# environment. For tests that gtest_discover_tests() creates, pass the same through its
# PROPERTIES instead:
#   gtest_discover_tests(my_tests PROPERTIES LABELS smb FIXTURES_REQUIRED <fixture>
#                        ENVIRONMENT TARNWICK_FARM=${<fixture>_FARM_JSON})
# A test whose command is a script rather than an executable target starts it through
# ${TARNWICK_FARMEXEC}, so that it runs in the farm's network namespace.

include(${CMAKE_CURRENT_LIST_DIR}/TestServers.cmake)
set(TARNWICK_SMBFARM "${CMAKE_CURRENT_LIST_DIR}/../scripts/smbfarm")
cmake_path(NORMAL_PATH TARNWICK_SMBFARM)

function(tarnwick_smb_fixture)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;CONFIG;STATE_DIR;FARM_JSON_VAR;NETNS" "")
  if(NOT ARG_NAME OR NOT ARG_CONFIG)
    message(FATAL_ERROR "tarnwick_smb_fixture needs NAME and CONFIG")
  endif()
  if(NOT ARG_STATE_DIR)
    set(ARG_STATE_DIR "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.farm")
  endif()
  if(NOT ARG_FARM_JSON_VAR)
    set(ARG_FARM_JSON_VAR "${ARG_NAME}_FARM_JSON")
  endif()
  if(NOT ARG_NETNS)
    tarnwick_test_netns(ARG_NETNS)
  endif()
  cmake_path(ABSOLUTE_PATH ARG_CONFIG BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  _tarnwick_server_fixture(${ARG_NAME} KIND SMB FILE "${ARG_STATE_DIR}/farm.json"
    START "${TARNWICK_SMBFARM}" start --config "${ARG_CONFIG}" --state "${ARG_STATE_DIR}"
          --netns ${ARG_NETNS}
    STOP "${TARNWICK_SMBFARM}" stop --state "${ARG_STATE_DIR}")
  set(${ARG_FARM_JSON_VAR} "${ARG_STATE_DIR}/farm.json" PARENT_SCOPE)
endfunction()

function(tarnwick_use_smb_fixture fixture)
  _tarnwick_use_server_fixture(SMB ${fixture} TARNWICK_FARM tarnwick_smb_fixture ${ARGN})
endfunction()
