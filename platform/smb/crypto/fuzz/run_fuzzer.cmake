# Runs a libFuzzer binary for a bounded time on a fresh copy of its seeds in
# the build folder, so nothing is ever written into the source tree.
# -DFUZZER=<binary> -DSEEDS=<folder> -DWORK=<folder> [-DSECONDS=15]
if(NOT SECONDS)
  set(SECONDS 15)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
file(COPY "${SEEDS}/" DESTINATION "${WORK}/corpus")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -print_final_stats=1
          -artifact_prefix=${WORK}/artifacts/ "${WORK}/corpus"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${rc}); the input is in ${WORK}/artifacts")
endif()
