// The New dialog: digit counts, the group list with its preselection, the description, the name.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <set>
#include <string>
#include <vector>

#include "ui/NewTileDlg.h"

namespace {

// Controls are found by object name, which is a number written as text. findChild returns null
// when no child has that name and type, so a renamed control shows up as a null pointer in these
// helpers.
QComboBox* DigitsBox(CNewTileDlg& d) { return d.findChild<QComboBox*>("1018"); }
QComboBox* GroupBox(CNewTileDlg& d) { return d.findChild<QComboBox*>("1020"); }
QLabel* Description(CNewTileDlg& d) { return d.findChild<QLabel*>("1050"); }
QLineEdit* NameField(CNewTileDlg& d) { return d.findChild<QLineEdit*>("1021"); }
QPushButton* Button(CNewTileDlg& d, const char* id) { return d.findChild<QPushButton*>(id); }

// Reads the item texts in list order and unchanged, so the trailing space in codes such as "S2 "
// counts in comparisons.
std::vector<std::string> Items(QComboBox* box) {
  std::vector<std::string> items;
  for (int i = 0; i < box->count(); ++i) items.push_back(box->itemText(i).toStdString());
  return items;
}

// The description as the control shows it: one line per "\r\n".
std::string Shown(const std::string& text) {
  std::string shown;
  // Drops a '\r' only when '\n' follows, so "a\r\nb" becomes "a\nb" and a lone '\r' stays. The
  // length test comes before text[i + 1] so that a final '\r' is not compared with anything past
  // the end.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    shown += text[i];
  }
  return shown;
}

// Opens the dialog as the frame prepares it.
void Open(CNewTileDlg& d, int digits, int index, const char* name = "tile1") {
  // The inputs must be set before show(), because the dialog fills its lists from them on opening.
  // The same fields then carry the result, so they may differ afterwards: 26 digits comes back as
  // 0.
  d.digitCount = digits;
  d.candidateIndex = index;
  d.tileName = name;
  d.show();
}

const char kThreeDigitsEntry0[] =
    "Tile: self-similar with 3 digits\r\n"
    "Char. polynomial: x^2-3*x+3\r\n"
    "Symmetry group: 12 elements\r\n";

}  // namespace

TEST(NewDialogLayout, TemplateControlsAndTexts) {
  CNewTileDlg d;
  EXPECT_EQ(d.windowTitle(), "New");
  // The description says "Static" until the dialog fills it.
  ASSERT_NE(Description(d), nullptr);
  EXPECT_EQ(Description(d)->text(), "Static");
  ASSERT_NE(DigitsBox(d), nullptr);
  ASSERT_NE(GroupBox(d), nullptr);
  ASSERT_NE(Button(d, "1"), nullptr);
  ASSERT_NE(Button(d, "2"), nullptr);
  EXPECT_EQ(Button(d, "1")->text(), "OK");
  EXPECT_TRUE(Button(d, "1")->isDefault());
  EXPECT_EQ(Button(d, "2")->text(), "Cancel");
  std::vector<std::string> labels;
  // findChildren returns the labels in child order, so the comparison below also fixes the order
  // in which the dialog creates them.
  for (QLabel* label : d.findChildren<QLabel*>())
    if (label != Description(d)) labels.push_back(label->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{"Digits", "Group", "Name"}));
  // Template order left to right: the lists, the description, then OK before Cancel.
  EXPECT_LT(DigitsBox(d)->x(), Description(d)->x());
  // The dialog is not shown in this test, so the controls must already have their positions after
  // construction.
  EXPECT_LT(Button(d, "1")->x(), Button(d, "2")->x());
  EXPECT_EQ(DigitsBox(d)->x(), GroupBox(d)->x());
  EXPECT_LT(DigitsBox(d)->y(), GroupBox(d)->y());
}

TEST(NewDialogDigits, ListHoldsTwoToTwentyFiveAndShowsThePreset) {
  for (int digits : {2, 3, 4, 17, 25}) {
    SCOPED_TRACE(digits);
    CNewTileDlg d;
    Open(d, digits, 0);
    std::vector<std::string> expected;
    // The list starts at 2, so the count n sits at index n - 2: 2 at index 0 and 25 at index 23.
    // Other tests select counts with this formula.
    for (int n = 2; n <= 25; ++n) expected.push_back(std::to_string(n));
    EXPECT_EQ(Items(DigitsBox(d)), expected);
    EXPECT_EQ(DigitsBox(d)->currentText().toStdString(), std::to_string(digits));
    EXPECT_EQ(d.digitCount, digits);
  }
}

// The preset is the candidateIndex handed in; selected is the index expected in both the list and
// candidateIndex once the dialog is open.
struct GroupCase {
  int digits;
  int preset;
  std::vector<std::string> groups;
  int selected;
};

// A preset of 0 means no preference and gives the largest group. With 4 digits, preset 0 therefore
// ends at entry 1, and entry 0 cannot be requested through the preset. Preset 9 with 3 digits lies
// past the four entries and is treated the same way.
TEST(NewDialogGroups, ListAndPreselection) {
  const GroupCase cases[] = {
      {2, 0, {"S4+", "S2 ", "S2+"}, 0},
      {3, 0, {"S6+", "S2 ", "S2 ", "A2 "}, 0},
      // Entries 0 and 1 are both 2I; the hexagonal group has 12 elements, the square one 8.
      {4, 0, {"S4+", "S6+", "S2 ", "S2 ", "J2 ", "A2 ", "A2 "}, 1},
      // A preset above 0 is honoured.
      {4, 3, {"S4+", "S6+", "S2 ", "S2 ", "J2 ", "A2 ", "A2 "}, 3},
      {3, 2, {"S6+", "S2 ", "S2 ", "A2 "}, 2},
      // A preset the list does not reach gives way to the largest group.
      {3, 9, {"S6+", "S2 ", "S2 ", "A2 "}, 0},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.digits << " digits, preset " << c.preset);
    CNewTileDlg d;
    Open(d, c.digits, c.preset);
    EXPECT_EQ(Items(GroupBox(d)), c.groups);
    EXPECT_EQ(GroupBox(d)->currentIndex(), c.selected);
    EXPECT_EQ(d.candidateIndex, c.selected);
    EXPECT_EQ(d.catalogue.count, static_cast<int>(c.groups.size()));
  }
}

TEST(NewDialogGroups, TwentyFiveDigitsOfferFortyNineEntries) {
  CNewTileDlg d;
  Open(d, 3, 0);
  DigitsBox(d)->setCurrentIndex(25 - 2);
  EXPECT_EQ(d.digitCount, 25);
  std::vector<std::string> groups = Items(GroupBox(d));
  // An assertion, since the lines below index into the vector.
  ASSERT_EQ(groups.size(), 49u);
  EXPECT_EQ(groups[0], "S4+");
  EXPECT_EQ(groups[1], "S6+");
  // 5I twice: the square and the hexagonal lattice; the larger group is preselected.
  EXPECT_EQ(d.candidateIndex, 1);
  EXPECT_EQ(GroupBox(d)->currentIndex(), 1);
}

// The preset counts only on opening. After 4 to 3 and back to 4, the selection is entry 1, the
// largest group, and not the earlier choice 3.
TEST(NewDialogGroups, ChangingTheDigitsSelectsTheLargestGroupAgain) {
  CNewTileDlg d;
  Open(d, 4, 3);
  ASSERT_EQ(d.candidateIndex, 3);
  // The user steps the digit list down to 3 and back up to 4.
  DigitsBox(d)->setFocus();
  // On a closed combo box the Up key selects the previous item. The counts ascend, so Up goes from
  // 4 to 3.
  QTest::keyClick(DigitsBox(d), Qt::Key_Up);
  EXPECT_EQ(d.digitCount, 3);
  EXPECT_EQ(Items(GroupBox(d)), (std::vector<std::string>{"S6+", "S2 ", "S2 ", "A2 "}));
  EXPECT_EQ(d.candidateIndex, 0);
  EXPECT_EQ(d.DescriptionText(), kThreeDigitsEntry0);
  QTest::keyClick(DigitsBox(d), Qt::Key_Down);
  EXPECT_EQ(d.digitCount, 4);
  EXPECT_EQ(d.candidateIndex, 1);
  EXPECT_EQ(GroupBox(d)->currentIndex(), 1);
}

struct DescriptionCase {
  int digits;
  int entry;
  const char* text;
};

// For entry 0 of 2 and 3 digits the entry is already selected on opening, so setCurrentIndex
// changes nothing and the text must come from the opening itself. The other cases need the dialog
// to react to the index change.
TEST(NewDialogDescription, WorkedExamples) {
  const DescriptionCase cases[] = {
      {3, 0, kThreeDigitsEntry0},
      {2, 0,
       "Tile: self-similar with 2 digits\r\nChar. polynomial: x^2-2*x+2\r\n"
       "Symmetry group: 8 elements\r\n"},
      {2, 2,
       "Tile: self-similar with 2 digits\r\nChar. polynomial: x^2+2\r\n"
       "Symmetry group: 4 elements\r\n"},
      {3, 3,
       "Tile: self-affine with 3 digits\r\nChar. polynomial: x^2-x-3\r\n"
       "Symmetry group: 2 elements\r\n"},
      {4, 4,
       "Tile: self-affine with 4 digits\r\nChar. polynomial: x^2-4*x+4\r\n"
       "Symmetry group: 2 elements\r\n"},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.digits << " digits, entry " << c.entry);
    CNewTileDlg d;
    Open(d, c.digits, 0);
    // The user picks the entry in the group list.
    GroupBox(d)->setCurrentIndex(c.entry);
    EXPECT_EQ(d.candidateIndex, c.entry);
    EXPECT_EQ(d.DescriptionText(), c.text);
    // The label holds plain '\n' line ends while DescriptionText keeps "\r\n", so the expected
    // text goes through Shown first.
    EXPECT_EQ(Description(d)->text().toStdString(), Shown(c.text));
  }
}

TEST(NewDialogDescription, KeyboardChoiceOfAGroupUpdatesIndexAndText) {
  CNewTileDlg d;
  Open(d, 3, 0);
  GroupBox(d)->setFocus();
  // Three steps from entry 0 reach entry 3, the last of the four entries for 3 digits.
  for (int i = 0; i < 3; ++i) QTest::keyClick(GroupBox(d), Qt::Key_Down);
  EXPECT_EQ(d.candidateIndex, 3);
  EXPECT_EQ(d.DescriptionText(),
            "Tile: self-affine with 3 digits\r\nChar. polynomial: x^2-x-3\r\n"
            "Symmetry group: 2 elements\r\n");
  // Past the last entry the list stays where it is.
  QTest::keyClick(GroupBox(d), Qt::Key_Down);
  EXPECT_EQ(d.candidateIndex, 3);
}

// A count outside 2 to 25 is not clamped to the nearest one. The dialog opens with no selection,
// resets digitCount to 0 and candidateIndex to -1, and disables OK until a count is chosen.
TEST(NewDialogFailure, ADigitCountOutsideTheListOffersNothing) {
  for (int digits : {0, 1, 26, 100, -3}) {
    SCOPED_TRACE(digits);
    CNewTileDlg d;
    Open(d, digits, 0);
    EXPECT_EQ(DigitsBox(d)->currentIndex(), -1);
    EXPECT_EQ(GroupBox(d)->count(), 0);
    EXPECT_EQ(d.digitCount, 0);
    EXPECT_EQ(d.candidateIndex, -1);
    EXPECT_EQ(d.DescriptionText(), "");
    EXPECT_EQ(Description(d)->text(), "");
    // There is no entry to create a tile from.
    EXPECT_FALSE(Button(d, "1")->isEnabled());
    // Choosing a count makes everything available.
    DigitsBox(d)->setCurrentIndex(0);
    EXPECT_EQ(d.digitCount, 2);
    // The first count is 2, whose largest group has 8 elements and is entry 0.
    EXPECT_EQ(d.candidateIndex, 0);
    EXPECT_TRUE(Button(d, "1")->isEnabled());
  }
}

TEST(NewDialogFailure, AnEarlierCountLeavesNoEntriesBehind) {
  CNewTileDlg d;
  Open(d, 4, 0);
  ASSERT_EQ(d.catalogue.count, 7);
  // Reopened for a count the list cannot show.
  d.hide();
  // show() does nothing on a visible widget, so the dialog has to be hidden first for this second
  // opening to read the new inputs. The 7 catalogue entries for 4 digits must then be gone.
  Open(d, 40, 0);
  EXPECT_EQ(d.catalogue.count, 0);
  EXPECT_EQ(GroupBox(d)->count(), 0);
  EXPECT_EQ(d.candidateIndex, -1);
}

TEST(NewDialogResult, OkHandsBackTheChoiceAndTheName) {
  CNewTileDlg d;
  Open(d, 3, 0);
  EXPECT_EQ(NameField(d)->text(), "tile1");
  DigitsBox(d)->setCurrentIndex(4 - 2);
  // The digit count has to be chosen first: changing it refills the group list and selects the
  // largest group, which would undo an earlier choice of entry 4.
  GroupBox(d)->setCurrentIndex(4);
  QTest::mouseClick(Button(d, "1"), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(d.digitCount, 4);
  EXPECT_EQ(d.candidateIndex, 4);
  EXPECT_EQ(d.tileName, "tile1");
}

// The typed name reaches tileName only through OK. digitCount and candidateIndex, by contrast,
// change while the user is still choosing, so a caller should use them only after the dialog is
// accepted.
TEST(NewDialogResult, CancelKeepsTheCallersName) {
  CNewTileDlg d;
  Open(d, 3, 0);
  NameField(d)->clear();
  QTest::keyClicks(NameField(d), "spiral");
  QTest::mouseClick(Button(d, "2"), Qt::LeftButton);
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(d.tileName, "tile1");
}

struct NameCase {
  const char* typed;
  const char* expected;
};

// Refused characters are dropped while the rest of the typing goes on: in "x//y" the second slash
// would complete a comment mark, so only "x/y" remains. Single '-' and '/' are kept. Outer spaces
// are removed and inner ones stay. The long case types 36 characters, and the last four, 6789, are
// lost.
TEST(NewDialogResult, TheNameFieldTakesOnlyNamesThatReadBack) {
  const NameCase cases[] = {
      {"spiral", "spiral"},
      {"  twin dragon  ", "twin dragon"},
      // Braces, ';' and line comments would cut the saved block differently.
      {"a{b}c", "abc"},
      {"a;b", "ab"},
      {"x//y", "x/y"},
      {"p--q", "p-q"},
      {"a-b/c", "a-b/c"},
      // Nothing typed: the name the caller gave.
      {"", "tile1"},
      {"   ", "tile1"},
      // At most 32 characters.
      {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz012345"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.typed);
    CNewTileDlg d;
    Open(d, 3, 0);
    // The field opens with "tile1"; without clearing it the typed text would be added to that
    // name.
    NameField(d)->clear();
    QTest::keyClicks(NameField(d), c.typed);
    QTest::mouseClick(Button(d, "1"), Qt::LeftButton);
    EXPECT_EQ(d.tileName, c.expected);
  }
}

TEST(NewDialogResult, ExecInitialisesFromTheInputs) {
  CNewTileDlg d;
  d.digitCount = 4;
  d.candidateIndex = 0;
  d.tileName = "tile1";
  // Starts at -2, which is neither a list index nor the -1 of an empty selection, so a callback
  // that did not run would be noticed.
  int shownSelection = -2;
  std::string shownDigits;
  // exec() blocks in its own event loop, so the checks are queued beforehand and run inside that
  // loop. The accept() at the end is what lets exec() return.
  QTimer::singleShot(0, &d, [&] {
    shownSelection = GroupBox(d)->currentIndex();
    shownDigits = DigitsBox(d)->currentText().toStdString();
    d.accept();
  });
  EXPECT_EQ(d.exec(), QDialog::Accepted);
  EXPECT_EQ(shownDigits, "4");
  EXPECT_EQ(shownSelection, 1);
  EXPECT_EQ(d.digitCount, 4);
  EXPECT_EQ(d.candidateIndex, 1);
}

// The empty name is valid here although OK replaces it with the caller's name. The Latin-1 letter
// passes, while control characters and the character beyond Latin-1 fail. The length limit is
// inclusive: 32 characters pass and 33 do not.
TEST(NewDialogNames, ValidityRule) {
  EXPECT_TRUE(CNewTileDlg::IsValidTileName("tile1"));
  EXPECT_TRUE(CNewTileDlg::IsValidTileName(""));
  EXPECT_TRUE(CNewTileDlg::IsValidTileName(QString::fromLatin1("caf\xe9")));
  EXPECT_FALSE(CNewTileDlg::IsValidTileName("a\tb"));
  EXPECT_FALSE(CNewTileDlg::IsValidTileName("a\nb"));
  EXPECT_FALSE(CNewTileDlg::IsValidTileName(QString::fromUtf8("\xe2\x82\xac")));
  EXPECT_FALSE(CNewTileDlg::IsValidTileName("}"));
  EXPECT_FALSE(CNewTileDlg::IsValidTileName("--"));
  EXPECT_FALSE(CNewTileDlg::IsValidTileName(QString(33, 'a')));
  EXPECT_TRUE(CNewTileDlg::IsValidTileName(QString(32, 'a')));
}

TEST(NewDialogGroups, TheListTellsEntriesApartByTheirExpansion) {
  CNewTileDlg d;
  Open(d, 2, 0);
  // Entries 0 and 2 of two digits: (1, -1, 1, 1) with 8 elements, (0, -1, 2, 0) with 4.
  EXPECT_EQ(d.GroupEntryText(0), "S4+  1,-1,1,1");
  EXPECT_EQ(d.GroupEntryText(2), "S2+  0,-1,2,0");
  // The closed box keeps the code alone.
  EXPECT_EQ(GroupBox(d)->itemText(0), "S4+");
  for (int digits = 2; digits <= 25; ++digits) {
    DigitsBox(d)->setCurrentIndex(digits - 2);
    // A new set for each digit count, as texts need to differ only within one list. Codes alone
    // would not do: with 3 digits "S2 " appears twice. insert() reports false for a text already
    // seen.
    std::set<QString> seen;
    for (int i = 0; i < GroupBox(d)->count(); ++i)
      EXPECT_TRUE(seen.insert(d.GroupEntryText(i)).second) << digits << " " << i;
  }
}
