# The send operation: checks, composition, delivery and bookkeeping.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compose.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send.cpp
  ${CMAKE_CURRENT_LIST_DIR}/send_log.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/compose_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/send_operation_test.cpp)
endif()
