# The IMAP client: wire syntax, sessions, settings, operations and the pool.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp)
endif()
