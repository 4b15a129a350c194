# The folder listing operation.
target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/folders_op.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/folders_e2e_test.cpp)
endif()
