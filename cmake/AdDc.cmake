# A throw-away Samba AD domain controller (scripts/addc) as a CTest fixture.
#
#   tarnwick_addc_fixture(NAME <fixture> [CONFIG <shares .json>] [REALM <realm>]
#                         [STATE_DIR <dir>] [ADDC_JSON_VAR <variable>])
# adds the tests <fixture>.start (FIXTURES_SETUP) and <fixture>.stop (FIXTURES_CLEANUP),
# labelled smb, and sets <fixture>_ADDC_JSON (or <variable>) in the caller's scope to
# the addc.json that describes the DC. STATE_DIR defaults to
# ${CMAKE_CURRENT_BINARY_DIR}/<fixture>.dc. REALM (default TARNWICK.TEST) gives a
# domain of its own, e.g. ELSEWHERE.TEST, with no trust to any other. Only root can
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

set(TARNWICK_ADDC "${CMAKE_CURRENT_LIST_DIR}/../scripts/addc")
cmake_path(NORMAL_PATH TARNWICK_ADDC)

function(tarnwick_addc_fixture)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "NAME;CONFIG;REALM;STATE_DIR;ADDC_JSON_VAR" "")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "tarnwick_addc_fixture needs NAME")
  endif()
  if(NOT ARG_STATE_DIR)
    set(ARG_STATE_DIR "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.dc")
  endif()
  if(NOT ARG_ADDC_JSON_VAR)
    set(ARG_ADDC_JSON_VAR "${ARG_NAME}_ADDC_JSON")
  endif()
  set(config_args)
  if(ARG_CONFIG)
    cmake_path(ABSOLUTE_PATH ARG_CONFIG BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    set(config_args --config "${ARG_CONFIG}")
  endif()
  if(ARG_REALM)
    list(APPEND config_args --realm "${ARG_REALM}")
  endif()

  add_test(NAME ${ARG_NAME}.start
           COMMAND "${TARNWICK_ADDC}" start --state "${ARG_STATE_DIR}" ${config_args})
  # Provisioning the cached template the first time takes several seconds.
  set_tests_properties(${ARG_NAME}.start PROPERTIES
                       FIXTURES_SETUP ${ARG_NAME} LABELS smb TIMEOUT 300 SKIP_RETURN_CODE 77)
  add_test(NAME ${ARG_NAME}.stop COMMAND "${TARNWICK_ADDC}" stop --state "${ARG_STATE_DIR}")
  set_tests_properties(${ARG_NAME}.stop PROPERTIES
                       FIXTURES_CLEANUP ${ARG_NAME} LABELS smb TIMEOUT 60)
  set_property(GLOBAL PROPERTY TARNWICK_ADDC_FIXTURE_${ARG_NAME} "${ARG_STATE_DIR}/addc.json")
  set(${ARG_ADDC_JSON_VAR} "${ARG_STATE_DIR}/addc.json" PARENT_SCOPE)
endfunction()

function(tarnwick_use_addc_fixture fixture)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "TESTS")
  get_property(addc_json GLOBAL PROPERTY TARNWICK_ADDC_FIXTURE_${fixture})
  if(NOT addc_json)
    message(FATAL_ERROR "no DC fixture named ${fixture}: call tarnwick_addc_fixture first")
  endif()
  foreach(test IN LISTS ARG_TESTS)
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED ${fixture})
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "TARNWICK_ADDC=${addc_json}")
  endforeach()
endfunction()
