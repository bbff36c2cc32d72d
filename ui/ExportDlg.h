#pragma once
// Export Picture's question: the picture's size (the window's to start with) and whether the
// digit markers are drawn.
#include <QDialog>

#include "render/RenderLimits.h"

class QCheckBox;
class QSpinBox;

// Largest side of an exported picture: the renderer's grid holds no more.
constexpr int kMaxExportSide = kMaxWindowSide;

class CExportDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CExportDlg(QWidget* parent = nullptr);

  void SetPictureSize(int width, int height);
  void SetMarkers(bool on);
  int PictureWidth() const;
  int PictureHeight() const;
  bool Markers() const;

 private:
  QSpinBox* widthBox = nullptr;
  QSpinBox* heightBox = nullptr;
  QCheckBox* markersBox = nullptr;
};
