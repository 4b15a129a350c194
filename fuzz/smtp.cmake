# Fuzz target for the SMTP reply parser and the DATA payload conversions.
vb_add_fuzz_target(smtp_reply ${CMAKE_CURRENT_LIST_DIR}/smtp_reply.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/corpus/smtp_reply)
