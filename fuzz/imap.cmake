# Fuzz target for the IMAP response parser, seeded with real server transcripts.
vb_add_fuzz_target(imap_response ${CMAKE_CURRENT_LIST_DIR}/imap_response.cpp
                   ${CMAKE_CURRENT_LIST_DIR}/corpus/imap_response)
