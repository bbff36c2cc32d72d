/*
 * Builds a modal form of two spin boxes and a check box; the caller fills in starting values, runs
 * the dialog and reads the values back after it is accepted.
 */
#include "ui/ExportDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QVBoxLayout>

CExportDlg::CExportDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Export Picture");
  auto* form = new QFormLayout;
  widthBox = new QSpinBox(this);
  widthBox->setObjectName("width");
  heightBox = new QSpinBox(this);
  heightBox->setObjectName("height");
  // The range comes before any value: a spin box starts with 0 to 99 and clamps what it is given,
  // so SetPictureSize(1920, 1080) would otherwise end at 99 by 99.
  for (QSpinBox* box : {widthBox, heightBox}) {
    box->setRange(1, kMaxExportSide);
    box->setSuffix(" px");
  }
  widthBox->setToolTip("Width of the picture in pixels; the window's width to start with");
  heightBox->setToolTip("Height of the picture in pixels; the window's height to start with");
  markersBox = new QCheckBox("Draw the digit markers", this);
  markersBox->setObjectName("markers");
  markersBox->setToolTip("The digit markers and the origin mark, as the view shows them");
  form->addRow("Width", widthBox);
  form->addRow("Height", heightBox);
  form->addRow(markersBox);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The layout takes over form, which was created without a parent; the boxes already belong to
  // the dialog.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CExportDlg::SetPictureSize(int width, int height) {
  widthBox->setValue(width);
  heightBox->setValue(height);
}

void CExportDlg::SetMarkers(bool on) { markersBox->setChecked(on); }
int CExportDlg::PictureWidth() const { return widthBox->value(); }
int CExportDlg::PictureHeight() const { return heightBox->value(); }
bool CExportDlg::Markers() const { return markersBox->isChecked(); }
