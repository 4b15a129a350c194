/*
 * Runs a table of command lines through may_change_mailbox and checks each answer. The rows cover
 * both letter cases, commands with and without UID, and the FETCH items on either side of the
 * \Seen rule. Incomplete or unknown commands are expected to count as changing.
 */
#include "imap/command_effect.h"

#include <gtest/gtest.h>

namespace vb::imap {
namespace {

TEST(ImapCommandEffect, OnlyKnownReadOnlyCommandsAreSafeToRepeat) {
  const struct {
    const char* command;
    bool changes;
  } cases[] = {
      {"CAPABILITY", false},
      {"LIST \"\" *", false},
      {"select \"INBOX\"", false},
      {"EXAMINE \"Trash\"", false},
      {"STATUS \"Trash\" (UIDNEXT UIDVALIDITY)", false},
      {"NOOP", false},
      {"UID SEARCH UID 4,2", false},
      {"uid search unseen", false},
      {"FETCH 1:3 (UID FLAGS INTERNALDATE RFC822.HEADER)", false},
      {"UID FETCH 7 BODY.PEEK[]", false},
      {"UID FETCH 7 (RFC822.SIZE BODY.PEEK[HEADER])", false},
      // Fetching these sets \Seen.
      {"UID FETCH 7 BODY[]", true},
      {"UID FETCH 7 (FLAGS BODY[TEXT])", true},
      {"FETCH 1 RFC822", true},
      {"UID FETCH 7 (UID RFC822.TEXT)", true},
      {"UID FETCH 7 BINARY[1]", true},
      {"UID MOVE 4 \"Trash\"", true},
      {"UID COPY 4 \"Trash\"", true},
      {"UID STORE 4 +FLAGS (\\Deleted)", true},
      {"UID EXPUNGE 4", true},
      {"EXPUNGE", true},
      {"APPEND \"Sent\" (\\Seen) {12}", true},
      {"DELETE \"Old\"", true},
      {"UID", true},
      {"", true},
      {"XSOMETHING", true},
  };
  for (const auto& c : cases) {
    // The command is streamed so that a failure names its row; EXPECT rather than ASSERT lets the
    // remaining rows run too.
    EXPECT_EQ(may_change_mailbox(c.command), c.changes) << c.command;
  }
}

}  // namespace
}  // namespace vb::imap
