target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/accounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/conversions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credential_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credential_store_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/credentials.cpp
  ${CMAKE_CURRENT_LIST_DIR}/store.cpp
  ${CMAKE_SOURCE_DIR}/src/actions/reports.cpp)
if(NOT WIN32)
  target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/credential_store_secret.cpp)
endif()
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/accounts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conversions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/credentials_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/store_test.cpp
    ${CMAKE_SOURCE_DIR}/src/actions/reports_e2e_test.cpp
    ${CMAKE_SOURCE_DIR}/src/actions/reports_test.cpp)
  if(NOT WIN32)
    target_sources(vornel_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/credential_store_secret_test.cpp)
  endif()
endif()
