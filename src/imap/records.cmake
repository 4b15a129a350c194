# IMAP result records, folder resolution and the encoded-word repair.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/header_words.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/records_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folders_test.cpp)
endif()
