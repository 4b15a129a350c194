# The Windows Credential Manager body of the credential store.
if(WIN32)
  target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/credential_store_win.cpp)
  target_link_libraries(vornel_core PUBLIC advapi32)
  if(VB_WIN_TESTS)
    target_sources(vornel_win_tests PRIVATE
      ${CMAKE_CURRENT_LIST_DIR}/credential_store_win_test.cpp)
  endif()
endif()
