# Sending transports: MIME building, the SMTP relay client and the Resend API client.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/relay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resend_request.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/address_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mime_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/protocol_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/resend_request_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/e2e/send_transport_test.cpp)
endif()
