target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/html_body_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/html_entities.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/message_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp)
endif()
