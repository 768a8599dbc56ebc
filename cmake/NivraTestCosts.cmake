# The seconds the longest tests took (Debug build, 2 cores), so that ctest
# starts them first and the short ones fill the other cores around them:
# started in the order of their definition, the longest began near the end
# and ran alone for minutes. In a build directory that has run its tests,
# ctest's own record of the last run (Testing/Temporary/CTestCostData.txt)
# takes over; this table serves a fresh one, as CI's always is. Only the
# order depends on these figures, never a result.
set(NIVRA_TEST_COSTS
  crash_consistency_test=116
  power_cut_test=96
  window_auth_test=51
  auth_test=36
  window_viewer_test=34
  password_change_crash_test=33
  filestore_large_test=22
  nivra_send_test=15
  transfer_test=13
  app_test=13
  filestore_test=12
  registration_test=11
  filestoreutils_test=10
  receive_flow_test=9
  server_test=8
  hostile_peers_test=6)

# nivra_test_cost(TEST): gives TEST its COST from the table, if it is there.
function(nivra_test_cost test)
  foreach(entry IN LISTS NIVRA_TEST_COSTS)
    if(entry MATCHES "^${test}=(.*)$")
      set_tests_properties(${test} PROPERTIES COST ${CMAKE_MATCH_1})
    endif()
  endforeach()
endfunction()
