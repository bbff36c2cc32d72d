#pragma once
// The modal "New" dialog: a digit count and one catalogue entry of that count.
#include <QDialog>
#include <string>

#include "core/Catalogue.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QShowEvent;

// Control identifiers of the dialog (each control's object name is its number).
constexpr int IDC_NEW_DIGITS = 1018;
constexpr int IDC_NEW_GROUP = 1020;
constexpr int IDC_NEW_NAME = 1021;
constexpr int IDC_NEW_DESCRIPTION = 1050;

// Longest tile name the name field takes: a longer header is not read back as a tile's name.
constexpr int kTileNameLength = 32;

class CNewTileDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CNewTileDlg(QWidget* parent = nullptr);
  ~CNewTileDlg() override;

  CCandidateCatalogue catalogue;
  std::string tileName;    // in and out
  int digitCount = 3;      // in: preselected; out: chosen
  int candidateIndex = 0;  // in: preselected; out: chosen

  // Fills the controls from the inputs; runs each time the dialog opens.
  void OnInitDialog();
  void OnDigitsChanged();
  void OnGroupChanged();

  int exec() override;
  // OK: takes the name field into tileName, then closes.
  void accept() override;

  // What the group list shows for entry i: its code and its expansion ("S2  2,-1,5,1").
  QString GroupEntryText(int i) const;

  // The description as built, lines ended by "\r\n"; the control shows the same lines.
  const std::string& DescriptionText() const { return descriptionText; }

  // A name the field accepts: at most kTileNameLength Latin-1 characters, none of them a control
  // character or a brace or ';', and no "//" or "--", so that a saved tile reads back under it.
  static bool IsValidTileName(const QString& name);

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void ShowDescription(const std::string& text);

  QComboBox* digitsBox = nullptr;  // 1018
  QComboBox* groupBox = nullptr;   // 1020
  QLabel* description = nullptr;   // 1050
  QLineEdit* nameEdit = nullptr;   // 1021
  QPushButton* okButton = nullptr;
  std::string descriptionText;
  // Between OnInitDialog and the first OnDigitsChanged.
  bool presetPending = false;
};
