#pragma once
// The program's one top-level window: menus, toolbars, status bar, the view and the panel,
// and every command of the menus and toolbars.
#include <QMainWindow>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/TileLibrary.h"

class CPrompts;
class CPropertyPanel;
class CTileView;
class QAction;
class QLabel;
class QMenu;
class QToolBar;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The creation steps all succeeded.
  bool IsCreated() const { return created; }

  CTileView* View() const { return view; }
  CPropertyPanel* Panel() const { return panel; }
  // The tile library in the view's renderer.
  CTileLibrary Library() const;
  QToolBar* FileToolBar() const { return fileToolBar; }
  QToolBar* BuildToolBar() const { return buildToolBar; }
  // The menu item or toolbar button of a command; null for none.
  QAction* Action(int id) const;
  // The Tile menu (the submenu whose first item has the command of the first tile).
  QMenu* TileMenu() const;

  // Runs a command as its menu item or button does: offered to the view first.
  void OnCommand(int id);
  // Applies every command's update rule to its menu item and buttons.
  void UpdateCommandUI();

  // The message pane of the status bar.
  void SetMessageText(const QString& text);
  QString MessageText() const;

  // The modal moments; replaceable so that tests can answer them.
  CPrompts& Prompts() { return *prompts; }
  void SetPrompts(std::unique_ptr<CPrompts> replacement);

  // About is the application's; it sets this when it makes the frame.
  std::function<void()> onAppAbout;

  // Commands.
  void OnFileNew();
  void OnFileOpen();
  // Open without the dialog.
  void OpenFile(const QString& path);
  // Save As without the dialog; false (after telling the user) when the file was not written.
  bool SaveFile(const QString& path, const std::string& text);
  void OnFileSaveAs();
  void OnEditCopy();
  void OnBuild();
  void OnStopBuilding();
  void OnBoundaryMode();
  void OnCenterView();
  void OnOriginView();
  void OnPreviousSet();
  void OnNextSet();
  // Commands 36000 ... 37000; also New, Open, Previous and Next set with the wanted tile's id.
  // An id below 36000 keeps the current tile.
  void SelectTile(int id);

 protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

 private:
  bool OnCreate();
  void CreateMenus();
  void CreateToolBars();
  void CreateStatusBar();
  QAction* MakeAction(int id, const char* text, const char* icon, const char* theme);
  // Stops a running build and waits for it, before the tiles change under it.
  void StopBuildAndWait();

  QStatusBar* status = nullptr;
  QToolBar* fileToolBar = nullptr;
  QToolBar* buildToolBar = nullptr;
  CTileView* view = nullptr;
  CPropertyPanel* panel = nullptr;
  QLabel* messagePane = nullptr;
  std::unique_ptr<CPrompts> prompts;
  std::map<int, QAction*> actions;
  bool created = false;
};
