# A throw-away Samba AD domain controller (scripts/addc) as a CTest fixture.
#
#   tarnwick_addc_fixture(NAME <fixture> [CONFIG <shares .json>] [REALM <realm>]
#                         [STATE_DIR <dir>] [ADDC_JSON_VAR <variable>] [NETNS <name|none>])
# adds the tests <fixture>.start (FIXTURES_SETUP) and <fixture>.stop (FIXTURES_CLEANUP),
# labelled smb, and sets <fixture>_ADDC_JSON (or <variable>) in the caller's scope to
# the addc.json that describes the DC. STATE_DIR defaults to
# ${CMAKE_CURRENT_BINARY_DIR}/<fixture>.dc. REALM (default TARNWICK.TEST) gives a
# domain of its own, e.g. ELSEWHERE.TEST, with no trust to any other. The DC runs in the
# network namespace NETNS (default: the folder's own, shared with the folder's other
# fixtures, so that a test can reach two DCs; see TestServers.cmake). Only root can
# run a DC: as anyone else the start test reports itself skipped (exit 77) and writes
# no addc.json, so the tests that use it should skip themselves when that file is
# missing (exit 77 with SKIP_RETURN_CODE 77, or GTEST_SKIP()).
#
#   tarnwick_use_addc_fixture(<fixture> TESTS <test>...)
# makes the tests require the fixture and sets TARNWICK_ADDC=<addc.json> in their
# environment. For gtest_discover_tests():
#   gtest_discover_tests(my_tests PROPERTIES LABELS smb FIXTURES_REQUIRED <fixture>
#                        ENVIRONMENT TARNWICK_ADDC=${<fixture>_ADDC_JSON})
# A client process then takes the variables in the file's "env" object (KRB5_CONFIG,
# LD_PRELOAD of nss_wrapper, NSS_WRAPPER_HOSTS) plus a KRB5CCNAME of its own, and gets
# tickets with `scripts/addc kinit --state <dir> --user tw_user --ccache <file>`.
# A test whose command is a script starts it through ${TARNWICK_FARMEXEC}.

include(${CMAKE_CURRENT_LIST_DIR}/TestServers.cmake)
set(TARNWICK_ADDC "${CMAKE_CURRENT_LIST_DIR}/../scripts/addc")
cmake_path(NORMAL_PATH TARNWICK_ADDC)

function(tarnwick_addc_fixture)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;CONFIG;REALM;STATE_DIR;ADDC_JSON_VAR;NETNS" "")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "tarnwick_addc_fixture needs NAME")
  endif()
  if(NOT ARG_STATE_DIR)
    set(ARG_STATE_DIR "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.dc")
  endif()
  if(NOT ARG_ADDC_JSON_VAR)
    set(ARG_ADDC_JSON_VAR "${ARG_NAME}_ADDC_JSON")
  endif()
  if(NOT ARG_NETNS)
    tarnwick_test_netns(ARG_NETNS)
  endif()
  set(config_args --netns ${ARG_NETNS})
  if(ARG_CONFIG)
    cmake_path(ABSOLUTE_PATH ARG_CONFIG BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND config_args --config "${ARG_CONFIG}")
  endif()
  if(ARG_REALM)
    list(APPEND config_args --realm "${ARG_REALM}")
  endif()
  # Provisioning the cached template the first time takes several seconds; as anyone
  # but root the start reports itself skipped (77).
  _tarnwick_server_fixture(${ARG_NAME} KIND ADDC FILE "${ARG_STATE_DIR}/addc.json"
    START "${TARNWICK_ADDC}" start --state "${ARG_STATE_DIR}" ${config_args}
    STOP "${TARNWICK_ADDC}" stop --state "${ARG_STATE_DIR}"
    START_TIMEOUT 300 SKIP_RETURN_CODE 77)
  set(${ARG_ADDC_JSON_VAR} "${ARG_STATE_DIR}/addc.json" PARENT_SCOPE)
endfunction()

function(tarnwick_use_addc_fixture fixture)
  _tarnwick_use_server_fixture(ADDC ${fixture} TARNWICK_ADDC tarnwick_addc_fixture ${ARGN})
endfunction()
