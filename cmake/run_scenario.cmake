# One scenario run of steerwell-sim as a ctest entry (steerwell_add_scenario_test).
#   cmake -DSIM=steerwell-sim -DENGINE=image|native -DAPP=FILE -DSCENARIO=F.yaml [-DCARD=DIR]
#         -DSTATUS=N -DOUT=DIR -P run_scenario.cmake
# OUT is emptied first, so a run never sees an earlier run's files; CARD, when given, is the card
# the run starts from (steerwell-sim copies it into the run's outputs and never changes it). The
# test passes when steerwell-sim ends with STATUS; its report (stdout, or stderr for a failed run)
# shows in ctest's output.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
set(args run)
if(ENGINE STREQUAL native)
  list(APPEND args --native ${APP})
else()
  list(APPEND args ${APP})
endif()
list(APPEND args --scenario ${SCENARIO} --out ${OUT}/run)
if(DEFINED CARD)
  list(APPEND args --card ${CARD})
endif()
execute_process(COMMAND ${SIM} ${args} RESULT_VARIABLE status)
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${SCENARIO} on the ${ENGINE} engine: steerwell-sim ended with status ${status}, "
                      "expected ${STATUS} (outputs in ${OUT}/run)")
endif()
