# tc_add_test(NAME source...): one GoogleTest executable, registered with CTest.
# When cross-compiling CTest runs it through CMAKE_CROSSCOMPILING_EMULATOR.
function(tc_add_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tc_test_support GTest::gtest_main)
  add_dependencies(${name} TransferCodecs)
  add_test(NAME ${name} COMMAND ${name})
endfunction()
