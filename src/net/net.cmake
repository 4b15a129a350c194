# TLS client set-up, trust store seam and TCP connect helper.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/connect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tls.cpp)
if(WIN32)
  target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tls_trust_win.cpp)
  if(VB_WIN_TESTS)
    target_sources(vornel_win_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tls_trust_win_test.cpp)
  endif()
else()
  target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tls_trust_posix.cpp)
endif()
