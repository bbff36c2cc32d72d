#pragma once
// The modal "New" dialog: a digit count and one catalogue entry of that count.
#include <QDialog>
#include <string>

#include "core/Catalogue.h"

class QComboBox;
class QLabel;

class CNewTileDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CNewTileDlg(QWidget* parent = nullptr);
  ~CNewTileDlg() override;

  CCandidateCatalogue catalogue;
  std::string tileName;    // in and out
  int digitCount = 3;      // in: preselected; out: chosen
  int candidateIndex = 0;  // in: preselected; out: chosen

  // Fills the controls from the inputs; exec() runs it before showing the dialog.
  void OnInitDialog();
  void OnDigitsChanged();
  void OnGroupChanged();

  int exec() override;

 private:
  QComboBox* digitsBox = nullptr;  // 1018
  QComboBox* groupBox = nullptr;   // 1020
  QLabel* description = nullptr;   // 1050
};
