#pragma once
// The program's one top-level window: menus, toolbars, status bar, the view and the panel,
// and every command of the menus and toolbars.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ui/TileLibrary.h"

class CPrompts;
class CTileDocument;
class CTileHistory;
class QProgressBar;
class QSettings;
class QToolButton;
class CPropertyPanel;
class CTileView;
class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QToolBar;

struct CCensusTile;

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
  ~CMainFrame() override;

  // The creation steps all succeeded.
  bool IsCreated() const { return created; }

  CTileView* View() const { return view; }
  CPropertyPanel* Panel() const { return panel; }
  // The dock the panel is hosted in.
  QDockWidget* PanelDock() const { return panelDock; }
  // The document: the library, the current tile, the histories, the settings.
  CTileDocument& Document() { return *document; }
  // The document's library, for the menus.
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
  // The status bar's own field of the boundary dimension ("dim=%.15f"); empty when none.
  QString DimensionText() const;
  // What the busy field says while a build runs ("Building: ..."); empty when idle.
  QString BusyText() const;

  // The undo history of the tiles and what is saved.
  CTileHistory& History() { return *history; }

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
  void OnEditUndo();
  void OnEditRedo();
  // Paste: the tiles of the clipboard text, read as Open reads a file, appended to the library.
  void OnEditPaste();
  void OnOpenCensus();
  // A tile chosen in a census browser, added to the library as Paste adds one.
  void AddCensusTile(const CCensusTile& chosen);
  void PasteText(const QString& text);
  // Export Picture: the size and markers asked for, then the PNG file.
  void OnExportPicture();
  // The current picture drawn afresh at that size with the present settings, as PNG; false
  // (after telling the user) when nothing was written.
  bool ExportPicture(const QString& path, int width, int height, bool markers);
  void OnHelp();
  void OnTileProperties();
  // The user agreed that unsaved changes may go: there were none, they were saved, or discarded.
  bool MaybeSave();
  // Writes every tile of the library in the internal format, one block each, in library order.
  bool SaveLibrary(const QString& path);
  // Files last opened or saved, newest first (at most 8).
  QStringList RecentFiles() const;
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
  void showEvent(QShowEvent* e) override;

 private:
  bool OnCreate();
  void UpdateTitle();
  void UpdateBusy();
  void ShowMessagePane();
  void AddRecentFile(const QString& path);
  void RebuildRecentMenu();
  void LoadSettings();
  void SaveSettings();
  void RememberFolder(const QString& path);
  QString LastFolder() const;
  // After undo or redo exchanged a tile's contents.
  void TileRestored(CTile* tile);
  // The Tile menu with the library's tiles and the commands that follow them.
  void RebuildTileMenu();
  void CreateMenus();
  void CreateToolBars();
  void CreateStatusBar();
  QAction* MakeAction(int id, const char* text, const char* icon, const char* theme);
  // Every tile of the library was read from or written to path.
  void SetFilePathOfAll(const QString& path);
  // The renderer is lent the document's current tile and settings where they changed, so that
  // what it keeps between passes (markers, box, cells) and what the view and panel read of it
  // belong to the tile shown. Only while no build runs, but for the save format.
  void LendToRenderer();
  // Stops a running build and waits for it, before the tiles change under it.
  void StopBuildAndWait();

  QStatusBar* status = nullptr;
  QToolBar* fileToolBar = nullptr;
  QToolBar* buildToolBar = nullptr;
  CTileView* view = nullptr;
  CPropertyPanel* panel = nullptr;
  QDockWidget* panelDock = nullptr;
  QLabel* messagePane = nullptr;
  QLabel* dimensionPane = nullptr;
  QLabel* busyPane = nullptr;
  QProgressBar* busyBar = nullptr;
  QToolButton* busyStop = nullptr;
  QMenu* recentMenu = nullptr;
  QElapsedTimer buildClock;
  bool wasBuilding = false;
  bool panelShownOnce = false;

  // Before the history, which tells what the document tells, and goes first.
  std::unique_ptr<CTileDocument> document;
  std::unique_ptr<CPrompts> prompts;
  std::unique_ptr<CTileHistory> history;
  std::map<int, QAction*> actions;
  bool created = false;
};
