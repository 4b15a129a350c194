# Reading mail: the message listing and reading one message.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/reading.cpp
  ${CMAKE_CURRENT_LIST_DIR}/listing.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/listing_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/reading/reading_dovecot_test.cpp)
endif()
