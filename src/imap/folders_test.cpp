/*
 * Tests folder resolution, the trash finder and the search list on small hand-made folder lists.
 * Most checks are table rows with a label that is printed on failure. Many rows hold two
 * candidates, so that they show which rule wins and not merely that something is found. No session
 * is involved, as the functions work on plain data.
 */
#include "imap/folders.h"

#include <gtest/gtest.h>

namespace vb {
namespace {

// Defaults to "." as delimiter and no attributes, so a row spells out only what it is about.
FolderInfo folder(std::string path, std::optional<std::string> delimiter = ".",
                  std::vector<std::string> attributes = {}) {
  // `path` is used twice and therefore copied, while the other two can be moved.
  return FolderInfo{path, path, std::move(attributes), std::move(delimiter)};
}

struct ResolveCase {
  const char* label;
  std::vector<FolderInfo> folders;
  std::string requested;
  std::optional<std::string> expected;  // nullopt: the request fails
};

TEST(ResolveFolder, TableOfCases) {
  // Requesting "archive" from INBOX.Archive and Archive would be ambiguous by last part, but the
  // whole-path rule runs first and finds just one. For "ARCHIVE" against Archive and archive, both
  // rules find two, so the request fails. ENTWÜRFE fails because only ASCII letters are folded,
  // and Ü and ü are different bytes.
  const ResolveCase cases[] = {
      {"inbox to INBOX", {folder("INBOX"), folder("Inbox2")}, "inbox", "INBOX"},
      {"inbox spelled by server", {folder("Archive"), folder("Inbox")}, "INBOX", "Inbox"},
      {"inbox not listed falls through to path rules", {folder("Other")}, "inbox", std::nullopt},
      {"last part, trimmed", {folder("INBOX"), folder("INBOX.Archive")}, " Archive\t", "INBOX.Archive"},
      {"exact path first", {folder("archive"), folder("Archive")}, "Archive", "Archive"},
      {"single path ignoring case beats last part",
       {folder("INBOX.Archive"), folder("Archive")}, "archive", "Archive"},
      {"ambiguous last part", {folder("INBOX.Archive"), folder("Work.Archive")}, "Archive",
       std::nullopt},
      {"two paths ignoring case and two last parts",
       {folder("Archive"), folder("archive")}, "ARCHIVE", std::nullopt},
      {"no delimiter matches whole path", {folder("Projects", std::nullopt)}, "projects",
       "Projects"},
      {"empty delimiter matches whole path", {folder("A.B", "")}, "a.b", "A.B"},
      {"path ending in delimiter has empty last part", {folder("Work/", "/")}, "work/", "Work/"},
      {"multi-byte delimiter", {folder("Top::Leaf", "::")}, "leaf", "Top::Leaf"},
      {"non-ASCII compared byte for byte", {folder("Entwürfe")}, "ENTWÜRFE", std::nullopt},
      {"empty list", {}, "INBOX", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = resolve_folder(c.folders, c.requested);
    if (c.expected) {
      // ASSERT stops before value() is called on a failed result. The streamed error() is
      // evaluated only when the assertion fails.
      ASSERT_TRUE(result.ok()) << c.label << ": " << result.error();
      EXPECT_EQ(result.value(), *c.expected) << c.label;
    } else {
      EXPECT_FALSE(result.ok()) << c.label;
    }
  }
}

TEST(ResolveFolder, FailureNamesTrimmedRequestAndEveryFolder) {
  const std::vector<FolderInfo> folders = {folder("INBOX.Archive"), folder("Work.Archive"),
                                           folder("INBOX")};
  const auto result = resolve_folder(folders, "  Archive ");
  ASSERT_FALSE(result.ok());
  // The request appears trimmed, and the list also names folders that did not match, in their
  // original order.
  EXPECT_EQ(result.error(), "no folder Archive. Folders: INBOX.Archive, Work.Archive, INBOX");
  EXPECT_EQ(resolve_folder({}, "x").error(), "no folder x. Folders: ");
}

TEST(FindTrash, RulesInOrderAndNoSelectSkipped) {
  struct Case {
    const char* label;
    std::vector<FolderInfo> folders;
    std::optional<std::string> recorded;
    std::optional<std::string> expected;
  };
  // The expected path keeps its original spelling and blanks, even where matching trimmed and
  // lowered it. In the NoSelect row, "Trash" fits by attribute and by name and "Rec" is the
  // recorded path, yet neither can be selected, so "Deleted" is left. "Trashcan" is not found
  // because names must match whole.
  const Case cases[] = {
      {"special-use attribute whatever the name",
       {folder("Trash"), folder("Papierkorb", ".", {"\\HasNoChildren", "Trash"})}, std::nullopt,
       "Papierkorb"},
      {"server's literal \\Trash counts", {folder("Bin"), folder("X", ".", {"\\\\trash"})},
       std::nullopt, "X"},
      {"recorded path before well-known names", {folder("Trash"), folder("Old.Rubbish")},
       "Old.Rubbish", "Old.Rubbish"},
      {"recorded path not listed, names still apply", {folder("INBOX"), folder("INBOX.Deleted Items")},
       "Gone", "INBOX.Deleted Items"},
      {"well-known name, trimmed and lower-cased", {folder("INBOX. LIXO ")}, std::nullopt,
       "INBOX. LIXO "},
      {"Unicode white space trimmed", {folder("\u00A0Deleted Messages\u3000")}, std::nullopt,
       "\u00A0Deleted Messages\u3000"},
      {"NoSelect skipped by every rule",
       {folder("Trash", ".", {"\\Noselect", "Trash"}), folder("Rec", ".", {"\\NoSelect"}),
        folder("Deleted")},
       "Rec", "Deleted"},
      {"nothing found", {folder("INBOX"), folder("Trashcan")}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_trash(c.folders, c.recorded), c.expected) << c.label;
}

TEST(FolderListText, JoinsPathsInOrder) {
  // An empty list gives empty text, with no stray separator.
  EXPECT_EQ(folder_list_text({}), "");
  EXPECT_EQ(folder_list_text({folder("INBOX"), folder("A b")}), "INBOX, A b");
}

TEST(SearchableFolders, LeavesOutTrashJunkAndWhatCannotBeSelected) {
  using Paths = std::vector<std::string>;
  const std::vector<FolderInfo> marked = {
      folder("INBOX"),
      folder("INBOX.Papierkorb", ".", {"Trash"}),
      folder("INBOX.Deleted Items"),
      folder("INBOX.Unerwuenscht", ".", {"\\Junk"}),
      folder("INBOX.Spam"),  // a Junk-marked folder exists, so the name alone does not count
      folder("Shared", ".", {"\\NoSelect"}),
      folder("Gone", ".", {"\\NonExistent"}),
      folder("Archive", ".", {"Archive"}),
  };
  // Two trash folders are left out for different reasons: INBOX.Deleted Items because its path is
  // passed in, INBOX.Papierkorb because of its attribute.
  EXPECT_EQ(searchable_folders(marked, "INBOX.Deleted Items"),
            (Paths{"INBOX", "INBOX.Spam", "Archive"}));
  // No folder here is marked Junk, so names decide: "Junk E-mail" and the last part "spam" are
  // left out, while "Spamfilter" is no whole match.
  const std::vector<FolderInfo> by_name = {folder("INBOX"), folder("Trash"), folder("Junk E-mail"),
                                           folder("Projects.spam", "."), folder("Spamfilter")};
  EXPECT_EQ(searchable_folders(by_name, "Trash"), (Paths{"INBOX", "Spamfilter"}));
  // Without a trash path an unmarked "Trash" stays in, as its name alone is not looked at.
  EXPECT_EQ(searchable_folders(by_name, std::nullopt), (Paths{"INBOX", "Trash", "Spamfilter"}));
}

}  // namespace
}  // namespace vb
