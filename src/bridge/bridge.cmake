target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cli.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/home.cpp)
if(WIN32)
  target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform_win.cpp)
else()
  target_sources(vornel_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/platform_posix.cpp)
endif()
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/home_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cli_e2e_test.cpp)
endif()
