#include "ui/NewTileDlg.h"

#include <QComboBox>
#include <QLabel>

CNewTileDlg::CNewTileDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New");
  digitsBox = new QComboBox(this);
  groupBox = new QComboBox(this);
  description = new QLabel("Static", this);
}

CNewTileDlg::~CNewTileDlg() = default;

void CNewTileDlg::OnInitDialog() {}
void CNewTileDlg::OnDigitsChanged() {}
void CNewTileDlg::OnGroupChanged() {}

int CNewTileDlg::exec() {
  OnInitDialog();
  return QDialog::exec();
}
