# Organising mail: the uid rules, the move engine, trash, move and read flags.
target_sources(vornel_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/organise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/move_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/organise_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uid_rules.cpp)
if(VB_TESTS)
  target_sources(vornel_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/uid_rules_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/organise_results_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/organise/mail_account.cpp
    ${CMAKE_SOURCE_DIR}/tests/organise/fake_mailbox.cpp
    ${CMAKE_SOURCE_DIR}/tests/organise/organise_fake_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/organise/organise_dovecot_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/organise/organise_e2e_test.cpp)
endif()
