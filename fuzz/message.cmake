vb_add_fuzz_target(message_fuzz ${CMAKE_CURRENT_LIST_DIR}/message.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/corpus/message)
