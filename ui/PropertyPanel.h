#pragma once
// The floating "Property" tool window: rotations page, graphics options, edit bar, options.
#include <QDialog>
#include <string>

class CTileRenderer;
class CTileView;
class QPlainTextEdit;
class QWidget;

class CPropertyPanel : public QDialog {
  Q_OBJECT

 public:
  // The view receives the build requests and tells whether a build runs.
  CPropertyPanel(CTileView* view, QWidget* parent = nullptr);
  ~CPropertyPanel() override;

  // Set by the frame during its creation.
  void SetRenderer(CTileRenderer* renderer);

  // Page index -1 ... 3: 0 rotations, 1 graphics options, 2 edit bar, 3 options.
  void ShowPage(int index);
  bool IsPageShown(int index) const;
  void TogglePage(int index);
  int CurrentPage() const { return currentPage; }

  // The first control with that id in the pages in page order, else in the panel itself.
  QWidget* FindControl(int id) const;

  // Rewrites the edit bar with the current tile's internal text (only while page 2 is shown).
  void RefreshEditBar();
  // RefreshEditBar, then redraws the rotations page when it is current.
  void TileChanged();

  // The edit bar's text (control 1048), 8-bit as read back by Build.
  std::string EditBarText() const;

  // The user edited the edit bar since the program last wrote it.
  bool editChanged = false;

 private:
  int currentPage = -1;
  CTileView* view = nullptr;
  CTileRenderer* renderer = nullptr;
  QPlainTextEdit* editBar = nullptr;
};
