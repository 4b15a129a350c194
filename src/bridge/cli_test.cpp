/*
 * Exercises the parser, the lookups on the CommandLine it returns, and the layout of the help
 * text. Two helpers wrap the parse call, so a case states only its arguments and what should come
 * out. One test ties the help text to the parser by feeding the options it mentions back in.
 */
#include "bridge/cli.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

// Uses EXPECT because ASSERT works only in functions returning void. A failed parse is recorded,
// and an empty CommandLine lets the test run on.
CommandLine parse_ok(const std::vector<std::string>& args) {
  auto r = parse_command_line(args);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : CommandLine{};
}

std::string parse_error(const std::vector<std::string>& args) {
  auto r = parse_command_line(args);
  EXPECT_FALSE(r.ok());
  return r.ok() ? "" : r.error();
}

// The two cases that begin with --help show that an earlier help request does not rescue a later
// error. The one with a tab shows that the quoted argument is escaped.
TEST(CommandLineParse, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--"}, "bare -- is not a valid option"},
      {{"--=x"}, "bare -- is not a valid option"},
      {{"--help", "--to"}, "--to expects a value"},
      {{"--account", "--to", "x"}, "--account expects a value"},
      {{"doctor", "extra"}, "unexpected argument \"extra\""},
      {{"send", "a\tb"}, "unexpected argument \"a\\tb\""},
      {{"send", "--attachment", "f.pdf"}, "unknown option --attachment (did you mean --attach?)"},
      {{"--dryrun", "send"}, "unknown option --dryrun (did you mean --dry-run?)"},
      {{"--Account=me"}, "unknown option --Account (did you mean --account?)"},
      {{"--help", "--max-recipient", "5"},
       "unknown option --max-recipient (did you mean --max-recipients?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.args), c.error);
}

TEST(CommandLineParse, OptionsFlagsAndPositionals) {
  CommandLine cl = parse_ok({"--subject=", "--account", "3", "send", "--dry-run=false",
                             "--account", "-h", "--folder=a=b", "-h"});
  EXPECT_EQ(cl.command, "send");
  // An empty value is still a value, distinct from the nullopt of an absent option.
  EXPECT_EQ(cl.last("subject"), "");
  EXPECT_EQ(cl.last("account"), "-h");  // a single-dash word is a value
  EXPECT_EQ(cl.all("account"), (std::vector<std::string>{"3", "-h"}));
  EXPECT_TRUE(cl.present("dry-run"));
  EXPECT_EQ(cl.last("folder"), "a=b");
  // Comes from the final -h alone, since the earlier one became the value of --account.
  EXPECT_TRUE(cl.present("help"));
  EXPECT_FALSE(cl.present("unread"));

  EXPECT_EQ(parse_ok({"-x"}).command, "-x");
  // The parser leaves commas alone, so the two addresses stay one string.
  EXPECT_EQ(parse_ok({"--to", "a@x,b@y"}).all("to"), (std::vector<std::string>{"a@x,b@y"}));
}

TEST(CommandLineLookups, NumbersAndUids) {
  CommandLine cl = parse_ok({"--limit", " 5", "--uid", "5,7", "--uid", " 9 , ,10"});
  // number() does not trim, so the leading space is refused, while uid_list() trims its pieces and
  // accepts " 9 ".
  EXPECT_EQ(cl.number("limit").error(), "--limit expects a number, got \" 5\"");
  EXPECT_FALSE(cl.number("absent").value().has_value());
  EXPECT_EQ(cl.uid_list().value(), (std::vector<std::uint32_t>{5, 7, 9, 10}));
  EXPECT_EQ(parse_ok({"--uid", "5x"}).uid_list().error(), "--uid expects numbers, got \"5x\"");
  EXPECT_EQ(parse_ok({"--uid", " , "}).uid_list().error(), "--uid is required");
  EXPECT_EQ(parse_ok({}).uid_list().error(), "--uid is required");
  // The text "5,6" would be two uids for uid_list(), but number() takes it whole and fails.
  EXPECT_EQ(parse_ok({"--uid", "5,6"}).number("uid").error(),
            "--uid expects a number, got \"5,6\"");
  EXPECT_EQ(parse_ok({}).required("account").error(), "--account is required");
}

TEST(CommandLineParse, EveryDocumentedOptionIsKnown) {
  // Options a command does not read are still accepted (and ignored).
  EXPECT_TRUE(parse_command_line({"send", "--unread", "--limit", "3", "--from", "x"}).ok());
  const std::string help = help_text();
  for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
    // The name ends at the first character that cannot belong to it, such as a space, comma or
    // bracket.
    std::size_t end = help.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
    std::string option = help.substr(at, end - at);
    if (option == "--") continue;
    // The =1 form gives a value to flags and other options alike, so the test needs no list of
    // which is which.
    EXPECT_TRUE(parse_command_line({option + "=1"}).ok()) << option;
  }
}

TEST(HelpText, ColumnsAndSections) {
  std::string help = help_text();
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(help.rfind("vornel-bridge \xE2\x80\x94 read and send mail", 0), 0u);
  EXPECT_NE(help.find("\n  doctor                     Show which Vornel folder was found and "
                      "whether\n                             credentials are readable.\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  -h, --help                 This text.\n"), std::string::npos);
  EXPECT_NE(help.find("--to friend@example.org \\\n      --subject \"Hello\""), std::string::npos);
  EXPECT_EQ(help.back(), '\n');
  // With the check above, this pins exactly one line feed at the end.
  EXPECT_NE(help.substr(help.size() - 2), "\n\n");
  EXPECT_EQ(version_line(), "vornel-bridge " + std::string(kVersion));
}

}  // namespace
}  // namespace vb
