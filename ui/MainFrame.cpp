#include "ui/MainFrame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QSaveFile>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/NumericCast.h"
#include "core/Tile.h"
#include "document/TileChain.h"
#include "document/TileDocument.h"
#include "document/TileEdits.h"
#include "formats/FileReader.h"
#include "formats/SaveFormats.h"
#include "render/TilePicture.h"
#include "ui/CensusBrowser.h"
#include "ui/ExportDlg.h"
#include "ui/HelpWindow.h"
#include "ui/NewTileDlg.h"
#include "ui/Prompts.h"
#include "ui/PropertyPanel.h"
#include "ui/Resources.h"
#include "ui/TileApp.h"
#include "ui/TileHistory.h"
#include "ui/TileProperties.h"
#include "ui/TileView.h"
#include "ui/WindowPlacement.h"

namespace {

// OpenFile reads a file whole into memory, so this also bounds the buffer it allocates.
constexpr qint64 kMaxOpenBytes = 1048574;
// Files this large take a noticeable moment to read and parse.
constexpr qint64 kBusyCursorBytes = 65536;

const char kFileFilter[] = "IFS File(*.ifs);;All Files (*.*)";
const char kDefaultExtension[] = "ifs";
// Save As offers the save formats in the dialog itself, in the panel's order.
const char* const kSaveFilters[] = {"Internal IFS File (*.ifs)", "Fractint IFS File (*.ifs)",
                                    "Ornavex IFS File (*.ifs)", "LSystem IFS File (*.ifs)"};
const char kAllFilesFilter[] = "All Files (*.*)";
const char kPngFilter[] = "PNG Image (*.png);;All Files (*.*)";
// OnCommand takes recent files only up to ID_FILE_MRU_LAST, so a larger count needs that many ids
// as well.
constexpr int kRecentFileCount = 8;

// A filter's position in kSaveFilters is its save format number, and OnFileSaveAs recognises the
// user's choice by comparing the whole text. The order and the wording therefore both matter; Qt
// wants the entries parted by two semicolons.
QString SaveAsFilter() {
  QStringList filters;
  for (const char* f : kSaveFilters) filters << QString::fromLatin1(f);
  filters << QString::fromLatin1(kAllFilesFilter);
  return filters.join(";;");
}

// The program's settings; under the application's names, "Quiltor" where none were given.
std::unique_ptr<QSettings> ProgramSettings() {
  // The names are looked up at each call, so settings follow whatever the application was called
  // by then. Separate QSettings objects on the same store share their values within a process,
  // which lets one function write and the next read through another object.
  const QString organization = QCoreApplication::organizationName();
  const QString application = QCoreApplication::applicationName();
  return std::make_unique<QSettings>(organization.isEmpty() ? QString("Quiltor") : organization,
                                     application.isEmpty() ? QString("Quiltor") : application);
}

// The platform's keys of a standard command, and the usual key where the platform has none (some
// platform themes, the offscreen one among them, leave Save As and Quit without a key).
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key, const char* usual) {
  // The usual key goes last, so a key the platform does define stays first, which is the one a
  // menu displays. A key already in the list is not added twice.
  QList<QKeySequence> keys = QKeySequence::keyBindings(key);
  const QKeySequence fallback(QString::fromLatin1(usual));
  if (!keys.contains(fallback)) keys.append(fallback);
  return keys;
}

// What a pass of that code does, for the busy field.
const char* PassStep(std::optional<BuildRequest> pass, bool boundaryMode) {
  if (!pass) return "starting";
  switch (*pass) {
    case BuildRequest::kRecompose:
      return "composing the picture";
    case BuildRequest::kRebuild:
      return boundaryMode ? "boundary, dimension and picture" : "drawing the picture";
    case BuildRequest::kMapsMoved:
      return boundaryMode ? "locating the sets, boundary and picture"
                          : "locating the sets, drawing the picture";
    case BuildRequest::kRelayout:
      return boundaryMode ? "digit markers, boundary and picture" : "digit markers and picture";
  }
  return "starting";
}

// The length is passed along because a string_view need not end in a zero byte.
QString Latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The message pane's text when nothing is to be said.
QString IdleMessage() { return Latin1(LoadResourceString(AFX_IDS_IDLEMESSAGE)); }

// The digit count of a tile: |det E| of its number system, 3 without one.
int DigitCountOf(const CTile* tile) {
  // The sign is dropped because a reflecting matrix has a negative determinant: a=0, b=2, c=1, d=0
  // gives 0*0 - 2*1 = -2, so 2 digits.
  if (!tile || !tile->numberSystem) return 3;
  const CMatrix2& e = tile->numberSystem->expansion;
  const int det = TruncToInt32(e.a * e.d - e.b * e.c);
  // INT32_MIN (no number) has no absolute value; the dialog then starts from nothing it offers.
  return det == INT32_MIN ? 0 : std::abs(det);
}

// A busy cursor for as long as the object lives.
class CBusyCursor {
 public:
  // Qt stacks override cursors, so each one set must be restored once. The object remembers
  // whether it set one, and early returns are covered by the destructor.
  explicit CBusyCursor(bool on) : on(on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~CBusyCursor() {
    if (on) QApplication::restoreOverrideCursor();
  }
  // A copy would restore the cursor a second time and take away one that another object had set.
  CBusyCursor(const CBusyCursor&) = delete;
  CBusyCursor& operator=(const CBusyCursor&) = delete;

 private:
  bool on;
};

}  // namespace

CMainFrame::CMainFrame(QWidget* parent)
    : QMainWindow(parent),
      document(std::make_unique<CTileDocument>()),
      prompts(new CPrompts),
      history(new CTileHistory(*document)) {
  LoadProgramResources();
  document->StartWith(MakeStartupTile());
  setWindowTitle(Latin1(LoadResourceString(IDS_TITLE)));
  // The size a desktop gives a new top-level window by default, where the screen has room.
  resize(FirstWindowSize(QSize(800, 600), screen() ? screen()->availableGeometry() : QRect()));
  created = OnCreate();
  LoadSettings();
  UpdateTitle();
}

CMainFrame::~CMainFrame() {
  // The build must not outlive the tiles, renderer and raster it works on.
  if (view) {
    view->StopAndWait();
    // The document's tiles go before the view does.
    view->Renderer().ReturnTile();
  }
  delete panel;
  panel = nullptr;
  // The stacks hold snapshots, not the library's tiles; they may go in any order, and nobody
  // listens any more.
  history->blockSignals(true);
  history->Clear();
}

CTileLibrary CMainFrame::Library() const { return CTileLibrary(*document); }

void CMainFrame::LendToRenderer() {
  // Only what changed is written: the settings' save format may change while a build runs, and
  // the build thread reads the tile and the settings it was lent.
  CTileRenderer& renderer = view->Renderer();
  if (renderer.currentTile != document->Current()) renderer.LendTile(document->Current());
  if (!(renderer.Settings() == document->Settings())) renderer.UseSettings(document->Settings());
  if (renderer.saveFormat != document->ChosenSaveFormat())
    renderer.SetSaveFormat(document->ChosenSaveFormat());
}

bool CMainFrame::OnCreate() {
  view = new CTileView(this);
  setCentralWidget(view);
  CreateMenus();
  CreateToolBars();
  CreateStatusBar();
  // The view draws the document's tiles: the renderer is lent the current tile and the
  // settings whenever the document changes them, and given them with every pass.
  view->SetDocument(document.get());
  LendToRenderer();
  panel = new CPropertyPanel(view, this);
  panel->SetDocument(document.get());
  panel->SetRenderer(&view->Renderer());
  // Hosted in a dock beside the picture, where it covers no toolbar; the user may float it.
  panelDock = new QDockWidget(panel->windowTitle(), this);
  panelDock->setObjectName("property");
  panelDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  panelDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                         QDockWidget::DockWidgetFloatable);
  panel->setWindowFlags(Qt::Widget);
  panelDock->setWidget(panel);
  addDockWidget(Qt::LeftDockWidgetArea, panelDock);
  panelDock->hide();
  panel->ShowPage(0);
  // The dock's own window appears with the frame's (some window managers lose a tool window
  // mapped before its owner): showEvent shows it the first time.
  panel->show();
  view->SetHistory(history.get());
  panel->SetHistory(history.get());
  connect(history.get(), &CTileHistory::documentChanged, this, [this] { LendToRenderer(); });

  connect(view, &CTileView::buildStateChanged, this, &CMainFrame::UpdateCommandUI);
  connect(view, &CTileView::buildStateChanged, this, &CMainFrame::UpdateBusy);
  connect(view, &CTileView::statusText, this, &CMainFrame::SetMessageText);
  connect(view, &CTileView::dimensionText, this,
          [this](const QString& text) { dimensionPane->setText(text); });
  connect(view, &CTileView::tileEdited, panel, &CPropertyPanel::RefreshEditBar);
  connect(view, &CTileView::pictureNote, this, [this](const QString& note) {
    if (!note.isEmpty()) SetMessageText(note);
  });
  connect(view, &CTileView::drawFailed, this,
          [this] { SetMessageText("This tile cannot be drawn."); });
  // Undo and redo exchange a tile's contents: never under a running build.
  connect(history.get(), &CTileHistory::aboutToRestore, this, [this] { StopBuildAndWait(); });
  connect(history.get(), &CTileHistory::restored, this, &CMainFrame::TileRestored);
  connect(history.get(), &CTileHistory::changed, this, [this] {
    UpdateTitle();
    UpdateCommandUI();
  });
  // Toolbar buttons follow their update rules while the program is idle.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
  idle->start(200);
  // The busy field counts the seconds of a long build.
  auto* busyClock = new QTimer(this);
  connect(busyClock, &QTimer::timeout, this, &CMainFrame::UpdateBusy);
  busyClock->start(500);
  UpdateCommandUI();
  return true;
}

// Creates the action for a command id, sends its trigger to OnCommand and enters it in the actions
// map. A second call for an id would replace the map's entry and leave the first action without
// updates, so CreateToolBars looks in the map before it calls this. The theme name counts only
// where an icon is given too, the built-in icon being its fallback.
QAction* CMainFrame::MakeAction(int id, const char* text, const char* icon, const char* theme) {
  auto* action = new QAction(QString::fromLatin1(text), this);
  action->setData(id);
  // Hovering over the item sends this text to the frame as a status tip event, which event() puts
  // in the message field.
  action->setStatusTip(Latin1(CommandPrompt(id)));
  std::string_view tip = CommandTooltip(id);
  if (!tip.empty()) action->setToolTip(Latin1(tip));
  if (icon) {
    QIcon fallback(QString(":/icons/%1.png").arg(QLatin1String(icon)));
    action->setIcon(theme ? QIcon::fromTheme(QLatin1String(theme), fallback) : fallback);
  }
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  actions[id] = action;
  return action;
}

void CMainFrame::CreateMenus() {
  QMenuBar* bar = menuBar();

  QMenu* file = bar->addMenu("&File");
  file->addAction(MakeAction(ID_FILE_NEW, "New...", "new", "document-new"));
  actions[ID_FILE_NEW]->setShortcuts(StandardKeys(QKeySequence::New, "Ctrl+N"));
  file->addAction(MakeAction(ID_FILE_OPEN, "Open...", "open", "document-open"));
  actions[ID_FILE_OPEN]->setShortcuts(StandardKeys(QKeySequence::Open, "Ctrl+O"));
  file->addAction(MakeAction(ID_FILE_OPEN_CENSUS, "Open Census...", nullptr, nullptr));
  recentMenu = file->addMenu("Recent &Files");
  recentMenu->setObjectName("recentFiles");
  file->addSeparator();
  file->addAction(MakeAction(ID_FILE_SAVE_AS, "Save As...", "save_as", "document-save-as"));
  actions[ID_FILE_SAVE_AS]->setShortcuts(StandardKeys(QKeySequence::SaveAs, "Ctrl+Shift+S"));
  file->addAction(MakeAction(ID_FILE_EXPORT_PICTURE, "Export &Picture...", nullptr, nullptr));
  file->addSeparator();
  file->addAction(MakeAction(ID_APP_EXIT, "E&xit", nullptr, nullptr));
  actions[ID_APP_EXIT]->setShortcuts(StandardKeys(QKeySequence::Quit, "Ctrl+Q"));
  actions[ID_APP_EXIT]->setMenuRole(QAction::QuitRole);

  QMenu* edit = bar->addMenu("&Edit");
  QAction* undo = MakeAction(ID_EDIT_UNDO, "&Undo\tCtrl+Z", nullptr, nullptr);
  edit->addAction(undo);
  undo->setShortcuts({QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")});
  QAction* redo = MakeAction(ID_EDIT_REDO, "&Redo\tCtrl+Y", nullptr, nullptr);
  redo->setShortcuts({QKeySequence("Ctrl+Y"), QKeySequence("Ctrl+Shift+Z")});
  // Redo beside Undo, as in every editor; the clipboard's group follows.
  edit->addAction(redo);
  edit->addSeparator();
  QAction* cut = MakeAction(ID_EDIT_CUT, "Cu&t\tCtrl+X", nullptr, nullptr);
  edit->addAction(cut);
  cut->setShortcuts({QKeySequence("Ctrl+X"), QKeySequence("Shift+Delete")});
  QAction* copy = MakeAction(ID_EDIT_COPY, "&Copy\tCtrl+C", "copy", "edit-copy");
  edit->addAction(copy);
  copy->setShortcuts({QKeySequence("Ctrl+C"), QKeySequence("Ctrl+Insert")});
  QAction* paste = MakeAction(ID_EDIT_PASTE, "&Paste\tCtrl+V", "paste", "edit-paste");
  edit->addAction(paste);
  paste->setShortcuts({QKeySequence("Ctrl+V"), QKeySequence("Shift+Insert")});

  QMenu* tiles = bar->addMenu("&Tile");
  QAction* first = tiles->addAction("Default");
  first->setData(ID_TILE_FIRST);
  tiles->addSeparator();
  tiles->addAction(MakeAction(ID_TILE_PROPERTIES, "Properties...", nullptr, nullptr));
  connect(tiles, &QMenu::triggered, this, [this](QAction* item) {
    const int id = item->data().toInt();
    if (id < ID_TILE_FIRST || id > ID_TILE_LAST) return;
    // The check mark tells exactness, not selection: a click must not flip it.
    CTile* tile = Library().TileAt(id - ID_TILE_FIRST);
    if (item->isCheckable()) item->setChecked(tile && tile->IsExact());
    SelectTile(id);
  });

  QMenu* viewMenu = bar->addMenu("&View");
  viewMenu->addAction(MakeAction(ID_VIEW_TOOLBAR, "&Toolbar", nullptr, nullptr));
  viewMenu->addAction(MakeAction(ID_VIEW_STATUS_BAR, "&Status Bar", nullptr, nullptr));
  viewMenu->addSeparator();
  viewMenu->addAction(MakeAction(ID_VIEW_OPTIONS, "Options", "options", nullptr));
  viewMenu->addAction(MakeAction(ID_GRAPHICS_OPTIONS, "Graphics Options", "graphics", nullptr));
  viewMenu->addAction(MakeAction(ID_ROTATIONS_BAR, "Rotations Bar", "rotations", nullptr));
  viewMenu->addAction(MakeAction(ID_EDIT_BAR, "Edit Bar", "edit_bar", nullptr));
  for (int id : {ID_VIEW_TOOLBAR, ID_VIEW_STATUS_BAR, ID_VIEW_OPTIONS, ID_GRAPHICS_OPTIONS,
                 ID_ROTATIONS_BAR, ID_EDIT_BAR})
    actions[id]->setCheckable(true);
  // The build toolbar's commands, also reachable from the menu and the keyboard.
  viewMenu->addSeparator();
  viewMenu->addAction(MakeAction(ID_BUILD, "Build", "build", nullptr));
  actions[ID_BUILD]->setShortcut(QKeySequence(Qt::Key_F5));
  viewMenu->addAction(MakeAction(ID_STOP_BUILDING, "Stop Building", "stop", "process-stop"));
  actions[ID_STOP_BUILDING]->setShortcut(QKeySequence(Qt::Key_Escape));
  viewMenu->addSeparator();
  viewMenu->addAction(MakeAction(ID_ZOOM_IN_MODE, "Zoom in Mode", "zoom_in", "zoom-in"));
  viewMenu->addAction(MakeAction(ID_ZOOM_IN, "Zoom In", nullptr, nullptr));
  actions[ID_ZOOM_IN]->setShortcuts({QKeySequence(Qt::Key_Plus), QKeySequence::ZoomIn});
  viewMenu->addAction(MakeAction(ID_ZOOM_OUT, "Zoom Out", "zoom_out", "zoom-out"));
  actions[ID_ZOOM_OUT]->setShortcuts({QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut});
  viewMenu->addAction(MakeAction(ID_CENTER_VIEW, "Center View", "center", "zoom-fit-best"));
  viewMenu->addAction(MakeAction(ID_ORIGIN_VIEW, "Origin View", "origin", nullptr));
  viewMenu->addAction(MakeAction(ID_VIEW_FIT, "&Fit", nullptr, nullptr));
  viewMenu->addAction(MakeAction(ID_VIEW_DIGIT_MARKERS, "Digit &Markers", nullptr, nullptr));
  actions[ID_VIEW_DIGIT_MARKERS]->setCheckable(true);
  viewMenu->addSeparator();
  viewMenu->addAction(MakeAction(ID_BOUNDARY_MODE, "Boundary Mode", "boundary", nullptr));
  viewMenu->addSeparator();
  viewMenu->addAction(MakeAction(ID_PREVIOUS_SET, "Previous set", "previous", "go-previous"));
  viewMenu->addAction(MakeAction(ID_NEXT_SET, "Next set", "next", "go-next"));

  QMenu* help = bar->addMenu("&Help");
  help->addAction(MakeAction(ID_APP_ABOUT, "&About Quiltor...", "about", "help-about"));
  help->addAction(MakeAction(ID_HELP, "Quiltor &Help", nullptr, "help-contents"));
  actions[ID_HELP]->setShortcuts(StandardKeys(QKeySequence::HelpContents, "F1"));

  for (QMenu* menu : {file, edit, tiles, viewMenu, help})
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

// Must run after CreateMenus: the file toolbar reads actions[id] directly, and for an unknown id
// the map would create an empty entry.
void CMainFrame::CreateToolBars() {
  fileToolBar = new QToolBar("Toolbar", this);
  // Like the dock's name, the toolbar's object name is the key under which saveState records its
  // place.
  fileToolBar->setObjectName(QString::number(AFX_IDW_TOOLBAR));
  fileToolBar->setIconSize(QSize(16, 16));
  for (int id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE_AS, ID_SEPARATOR, ID_EDIT_COPY,
                 ID_EDIT_PASTE, ID_SEPARATOR, ID_APP_ABOUT}) {
    if (id == ID_SEPARATOR)
      fileToolBar->addSeparator();
    else
      fileToolBar->addAction(actions[id]);
  }
  addToolBar(Qt::TopToolBarArea, fileToolBar);

  // The text and icons serve only where no action exists for the id yet; rows with just an id rely
  // on CreateMenus having made it.
  struct Button {
    int id;
    const char* text;
    const char* icon;
    const char* theme;
  };
  const Button buttons[] = {
      {ID_BUILD, "Build", "build", nullptr},
      {ID_STOP_BUILDING, "Stop Building", "stop", "process-stop"},
      {ID_SEPARATOR, nullptr, nullptr, nullptr},
      {ID_ZOOM_IN_MODE, "Zoom in Mode", "zoom_in", "zoom-in"},
      {ID_ZOOM_OUT, "Zoom Out", "zoom_out", "zoom-out"},
      {ID_CENTER_VIEW, "Center View", "center", "zoom-fit-best"},
      {ID_ORIGIN_VIEW, "Origin View", "origin", nullptr},
      {ID_SEPARATOR, nullptr, nullptr, nullptr},
      {ID_BOUNDARY_MODE, "Boundary Mode", "boundary", nullptr},
      {ID_SEPARATOR, nullptr, nullptr, nullptr},
      {ID_VIEW_OPTIONS, nullptr, nullptr, nullptr},
      {ID_GRAPHICS_OPTIONS, nullptr, nullptr, nullptr},
      {ID_ROTATIONS_BAR, nullptr, nullptr, nullptr},
      {ID_EDIT_BAR, nullptr, nullptr, nullptr},
      {ID_SEPARATOR, nullptr, nullptr, nullptr},
      {ID_PREVIOUS_SET, "Previous set", "previous", "go-previous"},
      {ID_NEXT_SET, "Next set", "next", "go-next"},
  };
  buildToolBar = new QToolBar("Build Toolbar", this);
  buildToolBar->setObjectName(QString::number(IDW_BUILD_TOOLBAR));
  buildToolBar->setIconSize(QSize(16, 16));
  // An action made by the menus is used again here, so a menu item and its button share one
  // enabled state, one check mark and one handler.
  for (const Button& b : buttons) {
    if (b.id == ID_SEPARATOR) {
      buildToolBar->addSeparator();
      continue;
    }
    QAction* action =
        actions.count(b.id) ? actions[b.id] : MakeAction(b.id, b.text, b.icon, b.theme);
    buildToolBar->addAction(action);
  }
  for (int id : {ID_ZOOM_IN_MODE, ID_BOUNDARY_MODE}) actions[id]->setCheckable(true);
  // On the same row, right of the file toolbar.
  addToolBar(Qt::TopToolBarArea, buildToolBar);
}

void CMainFrame::CreateStatusBar() {
  status = statusBar();
  status->setObjectName(QString::number(AFX_IDW_STATUS_BAR));
  messagePane = new QLabel(IdleMessage(), status);
  messagePane->setObjectName("message");
  status->addWidget(messagePane, 1);
  // A long build says what it does, for how long, and can be stopped from here.
  busyPane = new QLabel(status);
  busyPane->setObjectName("busy");
  busyBar = new QProgressBar(status);
  busyBar->setObjectName("busyBar");
  busyBar->setRange(0, 0);
  busyBar->setMaximumWidth(80);
  busyBar->setMaximumHeight(messagePane->sizeHint().height());
  busyStop = new QToolButton(status);
  busyStop->setObjectName("busyStop");
  busyStop->setDefaultAction(actions[ID_STOP_BUILDING]);
  busyStop->setAutoRaise(true);
  for (QWidget* w : {static_cast<QWidget*>(busyPane), static_cast<QWidget*>(busyBar),
                     static_cast<QWidget*>(busyStop)}) {
    status->addPermanentWidget(w);
    w->hide();
  }
  // The dimension keeps its own field, which the prompts of menus and buttons leave alone.
  dimensionPane = new QLabel(status);
  dimensionPane->setObjectName("dimension");
  dimensionPane->setToolTip("Dimension of the boundary, from the last build in boundary mode");
  status->addPermanentWidget(dimensionPane);
  // The key-state indicators; the window system offers no portable way to read the lock
  // states, so they stay greyed.
  for (int id : {ID_INDICATOR_CAPS, ID_INDICATOR_NUM, ID_INDICATOR_SCRL}) {
    auto* pane = new QLabel(Latin1(LoadResourceString(id)), status);
    pane->setObjectName(QString::number(id));
    pane->setAlignment(Qt::AlignCenter);
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance("SCRL") + 8);
    pane->setFrameShape(QFrame::Panel);
    pane->setFrameShadow(QFrame::Sunken);
    pane->setEnabled(false);
    status->addPermanentWidget(pane);
  }
}

// Searches with find because operator[] would add an empty entry for an unknown id; callers get
// null and skip the command.
QAction* CMainFrame::Action(int id) const {
  auto found = actions.find(id);
  return found == actions.end() ? nullptr : found->second;
}

// Finds the menu by the id of its first item, not by its title, so nothing may be placed before
// the tiles in it. An action without data counts as 0. Returns null when no menu fits.
QMenu* CMainFrame::TileMenu() const {
  const QList<QAction*> bar = menuBar()->actions();
  for (qsizetype i = bar.size() - 1; i >= 0; --i) {
    QMenu* sub = bar[i]->menu();
    if (sub && !sub->actions().isEmpty() && sub->actions().first()->data().toInt() == ID_TILE_FIRST)
      return sub;
  }
  return nullptr;
}

// A null replacement keeps the present prompts, so the other methods can use the pointer without
// testing it.
void CMainFrame::SetPrompts(std::unique_ptr<CPrompts> replacement) {
  if (replacement) prompts = std::move(replacement);
}

void CMainFrame::SetMessageText(const QString& text) {
  messagePane->setText(text);
  ShowMessagePane();
}

void CMainFrame::ShowMessagePane() {
  // "Ready" beside "Building: ..." would contradict it; any other message stays in view.
  const bool idle = messagePane->text() == IdleMessage();
  messagePane->setHidden(idle && view && view->IsBuilding());
}

QString CMainFrame::MessageText() const { return messagePane->text(); }

bool CMainFrame::event(QEvent* e) {
  if (e->type() == QEvent::StatusTip) {
    // Prompts of menu items and buttons; leaving them shows the idle message again.
    QString tip = static_cast<QStatusTipEvent*>(e)->tip();
    SetMessageText(tip.isEmpty() ? IdleMessage() : tip);
    return true;
  }
  return QMainWindow::event(e);
}

// The question comes first, so that Cancel leaves the window, the build and the settings as they
// were. The settings are saved before the dock is hidden, or the stored state would record the
// panel as closed.
void CMainFrame::closeEvent(QCloseEvent* e) {
  if (!MaybeSave()) {
    e->ignore();
    return;
  }
  SaveSettings();
  view->StopAndWait();
  if (panelDock) panelDock->hide();
  QMainWindow::closeEvent(e);
}

void CMainFrame::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (panelShownOnce) return;
  panelShownOnce = true;
  // With the window system's frame known, the whole window goes where the screen shows it.
  if (QScreen* shown = screen(); shown && !isMaximized() && !isFullScreen()) {
    const QRect frame = frameGeometry();
    const QRect fitted = FitRectInto(frame, shown->availableGeometry());
    if (fitted != frame) {
      resize(size() - (frame.size() - fitted.size()));
      move(pos() + (fitted.topLeft() - frame.topLeft()));
    }
  }
  // The panel stays docked beside the picture, where no window can cover it, unless a
  // remembered placement says otherwise. The Rotations Bar toggle of the frame's creation, now
  // that the frame is on the screen.
  if (!panel->IsPageShown(0)) panel->TogglePage(0);
}

void CMainFrame::focusInEvent(QFocusEvent* e) {
  QMainWindow::focusInEvent(e);
  // The frame has no use for the keyboard itself, so keys go to the picture.
  view->setFocus();
}

void CMainFrame::UpdateCommandUI() {
  const bool building = view->IsBuilding();
  const CTileRenderer& renderer = view->Renderer();
  auto set = [this](int id, bool enabled, int checked) {
    QAction* action = Action(id);
    if (!action) return;
    action->setEnabled(enabled);
    if (checked >= 0) {
      action->setCheckable(true);
      action->setChecked(checked != 0);
    }
  };
  for (int id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_SAVE_AS, ID_EDIT_COPY, ID_CENTER_VIEW,
                 ID_ORIGIN_VIEW, ID_PREVIOUS_SET, ID_NEXT_SET, ID_APP_ABOUT, ID_APP_EXIT})
    set(id, true, -1);
  // Cut has no handler: the program has no selection to cut.
  set(ID_EDIT_CUT, false, -1);
  set(ID_EDIT_PASTE, true, -1);
  set(ID_FILE_EXPORT_PICTURE, true, -1);
  set(ID_FILE_OPEN_CENSUS, true, -1);
  set(ID_HELP, true, -1);
  set(ID_ZOOM_IN, !building || view->IsCounting(), -1);
  set(ID_TILE_PROPERTIES, document->Current() != nullptr, -1);
  if (QAction* undo = Action(ID_EDIT_UNDO)) {
    undo->setEnabled(history->CanUndo());
    const QString name = history->UndoText();
    undo->setText(name.isEmpty() ? QString("&Undo\tCtrl+Z") : "&Undo " + name + "\tCtrl+Z");
  }
  if (QAction* redo = Action(ID_EDIT_REDO)) {
    redo->setEnabled(history->CanRedo());
    const QString name = history->RedoText();
    redo->setText(name.isEmpty() ? QString("&Redo\tCtrl+Y") : "&Redo " + name + "\tCtrl+Y");
  }
  // A build that only counts markers gives way to the commands that start another.
  const bool counting = building && view->IsCounting();
  set(ID_BUILD, !building || counting, -1);
  set(ID_STOP_BUILDING, building, -1);
  // Boundary Mode rebuilds the tile like Build does, so it waits for a running build too.
  set(ID_BOUNDARY_MODE, !building || counting, renderer.boundaryMode ? 1 : 0);
  set(ID_VIEW_OPTIONS, true, panel->IsPageShown(3) ? 1 : 0);
  set(ID_GRAPHICS_OPTIONS, true, panel->IsPageShown(1) ? 1 : 0);
  set(ID_ROTATIONS_BAR, true, panel->IsPageShown(0) ? 1 : 0);
  set(ID_EDIT_BAR, true, panel->IsPageShown(2) ? 1 : 0);
  set(ID_VIEW_TOOLBAR, true, fileToolBar->isVisible() ? 1 : 0);
  set(ID_VIEW_STATUS_BAR, true, status->isVisible() ? 1 : 0);
  view->UpdateZoomInMode(Action(ID_ZOOM_IN_MODE));
  view->UpdateDigitMarkers(Action(ID_VIEW_DIGIT_MARKERS));
  if (QAction* zoomOut = Action(ID_ZOOM_OUT)) zoomOut->setEnabled(true);
}

void CMainFrame::OnCommand(int id) {
  if (view->OnCommand(id)) {
    UpdateCommandUI();
    return;
  }
  switch (id) {
    case ID_FILE_NEW:
      OnFileNew();
      break;
    case ID_FILE_OPEN:
      OnFileOpen();
      break;
    case ID_FILE_OPEN_CENSUS:
      OnOpenCensus();
      break;
    case ID_FILE_SAVE_AS:
      OnFileSaveAs();
      break;
    case ID_APP_EXIT:
      close();
      break;
    case ID_EDIT_COPY:
      OnEditCopy();
      break;
    case ID_EDIT_UNDO:
      OnEditUndo();
      break;
    case ID_EDIT_REDO:
      OnEditRedo();
      break;
    case ID_EDIT_PASTE:
      OnEditPaste();
      break;
    case ID_FILE_EXPORT_PICTURE:
      OnExportPicture();
      break;
    case ID_HELP:
      OnHelp();
      break;
    case ID_TILE_PROPERTIES:
      OnTileProperties();
      break;
    case ID_ZOOM_IN:
      if (CTile* tile = document->Current(); tile && view->ReadyForEdit()) {
        tile->position.s /= 2;
        panel->RefreshEditBar();
        view->RequestBuild(BuildRequest::kRelayout);
      }
      break;
    case ID_BUILD:
      OnBuild();
      break;
    case ID_STOP_BUILDING:
      OnStopBuilding();
      break;
    case ID_BOUNDARY_MODE:
      OnBoundaryMode();
      break;
    case ID_CENTER_VIEW:
      OnCenterView();
      break;
    case ID_ORIGIN_VIEW:
      OnOriginView();
      break;
    case ID_VIEW_OPTIONS:
      panel->TogglePage(3);
      break;
    case ID_GRAPHICS_OPTIONS:
      panel->TogglePage(1);
      break;
    case ID_ROTATIONS_BAR:
      panel->TogglePage(0);
      break;
    case ID_EDIT_BAR:
      panel->TogglePage(2);
      panel->RefreshEditBar();
      break;
    case ID_VIEW_TOOLBAR:
      fileToolBar->setVisible(!fileToolBar->isVisible());
      break;
    case ID_VIEW_STATUS_BAR:
      status->setVisible(!status->isVisible());
      break;
    case ID_PREVIOUS_SET:
      OnPreviousSet();
      break;
    case ID_NEXT_SET:
      OnNextSet();
      break;
    case ID_APP_ABOUT:
      if (onAppAbout) onAppAbout();
      break;
    default:
      if (id >= ID_TILE_FIRST && id <= ID_TILE_LAST) {
        SelectTile(id);
      } else if (id >= ID_FILE_MRU_FIRST && id <= ID_FILE_MRU_LAST) {
        const QStringList files = RecentFiles();
        const int at = id - ID_FILE_MRU_FIRST;
        if (at < files.size() && MaybeSave()) OpenFile(files[at]);
      }
      break;
  }
  UpdateCommandUI();
}

void CMainFrame::StopBuildAndWait() { view->StopAndWait(); }

void CMainFrame::OnFileNew() {
  CTileRenderer& renderer = view->Renderer();
  CNewTileDlg dialog(this);
  dialog.digitCount = DigitCountOf(document->Current());
  dialog.candidateIndex = 0;
  dialog.tileName = FreeTileName(document->First());
  if (prompts->RunDialog(dialog) != QDialog::Accepted) return;

  std::unique_ptr<CTile> tile =
      NewCatalogueTile(dialog.digitCount, dialog.candidateIndex, dialog.tileName);
  // Outside the catalogue there is no tile: the library stays as it is.
  if (!tile) return;
  StopBuildAndWait();
  CTile* added = document->Add(std::move(tile));
  RebuildTileMenu();
  // Created located: the build pass need not locate it again.
  renderer.SetsLocated(added);
  SelectTile(0);
}

void CMainFrame::SetFilePathOfAll(const QString& path) {
  {
    // The title and commands follow once, after the last.
    const QSignalBlocker quiet(history.get());
    for (const CTile* tile = document->First(); tile; tile = tile->next)
      history->SetFilePath(tile, path);
  }
  emit history->changed();
}

void CMainFrame::OnFileOpen() {
  // Asked first, so that Cancel leaves everything as it was.
  if (!MaybeSave()) return;
  QString path =
      prompts->OpenFileName(this, "Open IFS file", kFileFilter, kDefaultExtension, LastFolder());
  if (path.isEmpty()) return;
  OpenFile(path);
}

namespace {

// What a path that is no regular file is, for the message; null for a regular file.
const char* NotAFile(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

void CMainFrame::OpenFile(const QString& path) {
  // Opened without waiting, so that a named pipe (which would wait for a writer) or a device is
  // refused at once; what was opened is what is asked about, whatever the path names by then.
  const QByteArray name = QFile::encodeName(path);
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  struct stat info;
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    const char* what = known ? NotAFile(info.st_mode) : "unreadable";
    ::close(fd);
    prompts->MessageBox(this,
                        QString("Unable to open \"%1\": it is %2.")
                            .arg(QDir::toNativeSeparators(path), QLatin1String(what)),
                        "Only regular files are opened.");
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    ::close(fd);
    return;
  }
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return;
  }
  const qint64 length = file.size();
  if (length < 1 || length > kMaxOpenBytes) return;
  CBusyCursor busy(length >= kBusyCursorBytes);
  std::string text(static_cast<size_t>(length), '\0');
  if (file.read(text.data(), length) != length) return;
  // ReadTiles reads up to the first zero byte, as from the zero-terminated buffer.
  std::vector<std::unique_ptr<CTile>> read = ReadTiles(text.data());
  if (read.empty()) {
    prompts->MessageBox(this, "No tile found in file.", QString::fromStdString(WhyNoTile(text)));
    return;
  }
  StopBuildAndWait();
  // The tiles in file order become the library; the old tiles' histories go with them.
  document->OpenTiles(std::move(read), path.toStdString());
  RebuildTileMenu();
  RememberFolder(path);
  AddRecentFile(path);
  // The reader located every tile it read.
  view->Renderer().SetsLocated(document->Current());
  SelectTile(0);
}

void CMainFrame::OnFileSaveAs() {
  std::optional<std::string> text;
  {
    // The text is read from the tile the build thread may be working on.
    CBusyCursor busy(view->IsBuilding());
    view->WaitForBuild();
    text = Library().CurrentTileText();
  }
  if (!text) {
    prompts->MessageBox(this, "Unable convert this set to current text format");
    return;
  }
  const int shownFormat = SaveFormatPlace(document->ChosenSaveFormat());
  QString chosen = QString::fromLatin1(kSaveFilters[std::clamp(shownFormat, 0, 3)]);
  CTile* tile = document->Current();
  QString start = tile ? history->FilePath(tile) : QString();
  if (start.isEmpty()) start = LastFolder();
  QString path = prompts->SaveFileName(this, "Save IFS file", SaveAsFilter(), kDefaultExtension,
                                       &chosen, start);
  if (path.isEmpty()) return;
  // The format picked in the dialog becomes the panel's too.
  for (int format = 0; format < 4; ++format) {
    if (chosen != QString::fromLatin1(kSaveFilters[format]) || format == shownFormat) continue;
    document->SetSaveFormat(kSaveFormats[format]);
    panel->SyncControls();
    text = Library().CurrentTileText();
    if (!text) {
      prompts->MessageBox(this, "Unable convert this set to current text format");
      return;
    }
  }
  if (!SaveFile(path, *text)) return;
  RememberFolder(path);
  AddRecentFile(path);
  // Only the internal format reads back as the tile it is; the others are exports.
  if (tile && document->ChosenSaveFormat() == kFormatInternal &&
      !document->Settings().boundaryMode) {
    history->SetFilePath(tile, path);
    history->MarkSaved(tile);
  }
}

// Writes the bytes as they are and reports a failure itself, so callers only have to stop on
// false. They record the path and the saved state after true, never before.
bool CMainFrame::SaveFile(const QString& path, const std::string& text) {
  // The target is replaced only by a complete file.
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  // Fewer bytes written than asked, as on a full disk, counts as a failure.
  if (ok)
    ok = file.write(text.data(), static_cast<qint64>(text.size())) ==
         static_cast<qint64>(text.size());
  if (ok) {
    // Until commit the data sits in a temporary file; commit puts it in the target's place and can
    // fail too, so its result decides.
    ok = file.commit();
  } else {
    file.cancelWriting();
  }
  if (!ok) {
    prompts->MessageBox(this, QString("Unable to save the file \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
  }
  return ok;
}

// Puts the current tile's text on the clipboard, in the format now chosen. The inner block ends
// the busy cursor before a message box can open.
void CMainFrame::OnEditCopy() {
  std::optional<std::string> text;
  {
    CBusyCursor busy(view->IsBuilding());
    view->WaitForBuild();
    text = Library().CurrentTileText();
  }
  if (!text) {
    prompts->MessageBox(this, "Unable convert this set to current text format");
    return;
  }
  // One character per byte, which PasteText turns back into the same bytes.
  QApplication::clipboard()->setText(
      QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
}

void CMainFrame::OnBuild() {
  // The edited text and the zoom go into the tile the build thread would be working on; the
  // request would be dropped anyway. A build that only counts markers gives way.
  if (!view->ReadyForEdit()) return;
  CTileRenderer& renderer = view->Renderer();
  CTile* tile = document->Current();
  if (panel->editChanged && tile) {
    std::string text = panel->EditBarText();
    CReadResult failure;
    if (document->BuildFromText(text, &failure) == TileChange::kNone) {
      const QString where = QString("Reading stopped at line %1, column %2: %3.")
                                .arg(failure.line)
                                .arg(failure.column)
                                .arg(QString::fromStdString(failure.why));
      prompts->MessageBox(this, "Error", where);
      // Also where it stays in view while the place is mended.
      SetMessageText(where);
      // The edit control shows "\n" line ends: each "\r\n" before the place counts once.
      int carriageReturns = 0;
      for (int i = 0; i < failure.offset && i < static_cast<int>(text.size()); ++i)
        if (text[static_cast<size_t>(i)] == '\r') ++carriageReturns;
      const bool edits = panel->editChanged;
      panel->SelectInEditBar(failure.offset - carriageReturns, failure.length);
      panel->editChanged = edits;
      return;
    }
    // The reader located the sets it read.
    renderer.SetsLocated(tile);
    renderer.markers.Clear();
  }
  if (view->ZoomRectShown()) {
    view->ZoomIntoRect();
    panel->RefreshEditBar();
  }
  view->RequestBuild(BuildRequest::kRebuild);
}

// Only raises a flag and returns at once, so the window stays responsive while the build winds
// down. Code that needs the tile free uses StopBuildAndWait instead.
void CMainFrame::OnStopBuilding() { view->Renderer().stopRequested = true; }

void CMainFrame::OnBoundaryMode() {
  if (!view->ReadyForEdit()) return;
  const CTile* tile = document->Current();
  CRenderSettings settings = document->Settings();
  settings.boundaryMode = tile && tile->numberSystem && !settings.boundaryMode;
  document->SetSettings(settings);
  // A dimension belongs to a boundary on screen.
  if (!document->Settings().boundaryMode) dimensionPane->clear();
  OnBuild();
}

void CMainFrame::OnCenterView() {
  CTileRenderer& renderer = view->Renderer();
  CTile* tile = document->Current();
  if (!tile || !view->ReadyForEdit() || !renderer.imageReady) return;
  const CRenderBox& box = renderer.BoundingBox();
  const double gridWidth = renderer.Width();
  const double gridHeight = renderer.Height();
  tile->position.x = (box.minX + box.maxX) / 2;
  tile->position.y = (box.minY + box.maxY) / 2;
  const double a = gridWidth / (box.maxX - box.minX);
  const double b = gridHeight / (box.maxY - box.minY);
  // A picture of one point (or none) has no extent to fit.
  if (!(a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b))) return;
  tile->position.s = gridWidth / std::min(a, b) * 1.05;
  view->HideZoomRect();
  panel->RefreshEditBar();
  view->RequestBuild(BuildRequest::kRelayout);
}

void CMainFrame::OnOriginView() {
  CTileRenderer& renderer = view->Renderer();
  CTile* tile = document->Current();
  if (!tile || !view->ReadyForEdit()) return;
  tile->position.x = 0;
  tile->position.y = 0;
  if (!renderer.imageReady) return;
  const CRenderBox& box = renderer.BoundingBox();
  const double ex = std::max(std::fabs(box.minX), std::fabs(box.maxX));
  const double ey = std::max(std::fabs(box.minY), std::fabs(box.maxY));
  const double a = (renderer.Width() / 2) / ex;
  const double b = (renderer.Height() / 2) / ey;
  if (!(a > 0 && b > 0 && std::isfinite(a) && std::isfinite(b))) return;
  tile->position.s = renderer.Width() / std::min(a, b) * 1.05;
  view->HideZoomRect();
  panel->RefreshEditBar();
  view->RequestBuild(BuildRequest::kRelayout);
}

void CMainFrame::SelectTile(int id) {
  CTileRenderer& renderer = view->Renderer();
  if (!document->Current() || !view->ReadyForEdit()) return;
  if (id >= ID_TILE_FIRST) {
    CTile* tile = document->TileAt(id - ID_TILE_FIRST);
    if (!tile) return;
    document->SelectTile(tile);
  }
  CTile* tile = document->Current();
  if (tile->position.s < 0) tile->LocateSets();
  dimensionPane->clear();
  UpdateTitle();
  panel->TileChanged();
  renderer.markers.Clear();
  view->RequestBuild(BuildRequest::kRelayout);
}

void CMainFrame::OnPreviousSet() {
  if (!view->ReadyForEdit()) return;
  CTileLibrary library = Library();
  SelectTile(ID_TILE_FIRST + library.IndexOf(library.PreviousOf(document->Current())));
}

void CMainFrame::OnNextSet() {
  if (!view->ReadyForEdit()) return;
  CTileLibrary library = Library();
  SelectTile(ID_TILE_FIRST + library.IndexOf(library.NextOf(document->Current())));
}

QString CMainFrame::DimensionText() const { return dimensionPane->text(); }

// Asks whether the field would show if the status bar did, so the answer also holds while the
// frame itself is hidden.
QString CMainFrame::BusyText() const {
  return busyPane->isVisibleTo(status) ? busyPane->text() : QString();
}

void CMainFrame::UpdateTitle() {
  const CTile* tile = document->Current();
  QString title;
  if (tile && tile->Name()) title = QString::fromLatin1(tile->Name());
  const QString path = tile ? history->FilePath(tile) : QString();
  if (!path.isEmpty()) {
    const QString file = QFileInfo(path).fileName();
    title = title.isEmpty() ? file : title + " (" + file + ")";
  }
  const QString program = Latin1(LoadResourceString(IDS_TITLE));
  // The placeholder makes Qt show the modified mark where the platform puts it.
  setWindowTitle(title.isEmpty() ? program + "[*]" : title + "[*] - " + program);
  setWindowModified(history->IsModified());
}

void CMainFrame::UpdateBusy() {
  const bool building = view->IsBuilding();
  if (building && !wasBuilding) buildClock.start();
  wasBuilding = building;
  for (QWidget* w : {static_cast<QWidget*>(busyPane), static_cast<QWidget*>(busyBar),
                     static_cast<QWidget*>(busyStop)})
    w->setVisible(building);
  ShowMessagePane();
  if (!building) return;
  const std::optional<BuildRequest> pass = view->RunningPass();
  const qint64 seconds = buildClock.isValid() ? buildClock.elapsed() / 1000 : 0;
  QString step = QString::fromLatin1(PassStep(pass, document->Settings().boundaryMode));
  if (view->IsCounting()) {
    step = QString("counting the digit markers' neighbours, %1 of %2")
               .arg(view->MarkersCounted())
               .arg(view->MarkersToCount());
  }
  busyPane->setText(QString("Building: %1, %2 s").arg(step).arg(seconds));
}

// The menu is looked up before it is refilled, while its first item still identifies it. Removing
// Properties does not delete it, as the frame owns it; it goes back behind a new separator.
void CMainFrame::RebuildTileMenu() {
  QMenu* tiles = TileMenu();
  QAction* properties = Action(ID_TILE_PROPERTIES);
  // The library refills the menu from nothing; the commands after the tiles are kept.
  if (tiles && properties) tiles->removeAction(properties);
  Library().RebuildTileMenu(menuBar());
  if (tiles && properties) {
    tiles->addSeparator();
    tiles->addAction(properties);
  }
}

void CMainFrame::TileRestored(CTile* tile) {
  CTileRenderer& renderer = view->Renderer();
  // The markers pointed at maps that changed places with the snapshot's.
  renderer.markers.Clear();
  if (document->Current() != tile) return;
  panel->TileChanged();
  dimensionPane->clear();
  UpdateTitle();
  view->RequestBuild(BuildRequest::kRelayout);
}

void CMainFrame::OnEditUndo() {
  if (!history->CanUndo()) return;
  history->Undo();
  // A message of the state left behind (a marker's count after a click) no longer holds.
  SetMessageText(IdleMessage());
}

void CMainFrame::OnEditRedo() {
  if (!history->CanRedo()) return;
  history->Redo();
  SetMessageText(IdleMessage());
}

void CMainFrame::OnEditPaste() { PasteText(QApplication::clipboard()->text()); }

void CMainFrame::PasteText(const QString& text) {
  const std::string data = text.toLatin1().toStdString();
  std::vector<std::unique_ptr<CTile>> read =
      data.empty() ? std::vector<std::unique_ptr<CTile>>() : ReadTiles(data.c_str());
  if (read.empty()) {
    prompts->MessageBox(this, "No tile found on the Clipboard.",
                        QString::fromStdString(WhyNoTile(data)));
    return;
  }
  StopBuildAndWait();
  // Appended in text order, each with its own history, the first current; told once.
  document->PasteTiles(std::move(read));
  RebuildTileMenu();
  view->Renderer().SetsLocated(document->Current());
  SelectTile(0);
}

void CMainFrame::OnOpenCensus() {
  const QString path = prompts->OpenFileName(
      this, "Open Census", "Census databases (*.sqlite *.sqlite3 *.db);;All Files (*)", "sqlite",
      LastFolder());
  if (path.isEmpty()) return;
  ShowCensusBrowser(
      this, path, [this](const CCensusTile& chosen) { AddCensusTile(chosen); },
      [this](const QString& why) { prompts->MessageBox(this, why); });
}

void CMainFrame::AddCensusTile(const CCensusTile& chosen) {
  std::string why;
  std::unique_ptr<CTile> made = MakeCensusTile(chosen, &why);
  if (!made) {
    prompts->MessageBox(this, QString::fromStdString(why));
    return;
  }
  // As Paste adds a tile: appended, its own undo history, current and drawn.
  StopBuildAndWait();
  CTile* tile = document->Add(std::move(made));
  RebuildTileMenu();
  view->Renderer().SetsLocated(tile);
  SelectTile(0);
}

// Asks for size and markers, then for the file; cancelling either one draws nothing. The sizes
// offered start at the view's, raised to 1 where it has none yet.
void CMainFrame::OnExportPicture() {
  CTileRenderer& renderer = view->Renderer();
  CExportDlg dialog(this);
  dialog.SetPictureSize(std::max(1, renderer.Width()), std::max(1, renderer.Height()));
  dialog.SetMarkers(renderer.markers.enabled && !view->ZoomInMode());
  if (prompts->RunDialog(dialog) != QDialog::Accepted) return;
  QString path =
      prompts->SaveFileName(this, "Export Picture", kPngFilter, "png", nullptr, LastFolder());
  if (path.isEmpty()) return;
  if (ExportPicture(path, dialog.PictureWidth(), dialog.PictureHeight(), dialog.Markers()))
    RememberFolder(path);
}

bool CMainFrame::ExportPicture(const QString& path, int width, int height, bool markers) {
  CBusyCursor busy(true);
  // The tile is read from while no build works on it.
  view->WaitForBuild();
  CTile* current = document->Current();
  if (!current) return false;
  // Drawn as its internal text reads back, which is what a saved file or the command-line
  // tool draws; a tile the format cannot hold is drawn from a copy.
  std::unique_ptr<CTile> tile;
  if (std::optional<std::string> text = GetIfsText(*current, kFormatInternal)) {
    std::vector<std::unique_ptr<CTile>> read = ReadTiles(text->c_str());
    if (!read.empty()) tile = std::move(read.front());
  }
  if (!tile) tile = SnapshotTile(*current);
  if (!tile) {
    prompts->MessageBox(this, "This tile cannot be drawn.");
    return false;
  }
  CRasterImage raster;
  const CTilePicture picture =
      DrawTilePicture(*tile, document->Settings(), width, height, markers, raster);
  if (picture.stop == PictureStop::kNoWindow) {
    prompts->MessageBox(this,
                        QString("No room for a picture of %1 x %2 pixels.").arg(width).arg(height));
    return false;
  }
  if (picture.stop != PictureStop::kNone) {
    prompts->MessageBox(this, "This tile cannot be drawn.");
    return false;
  }
  // The raster is stored bottom-up.
  QImage image(raster.Width(), raster.Height(), QImage::Format_RGB32);
  for (int row = 0; row < raster.Height(); ++row) {
    const uint32_t* source = raster.Pixels() + static_cast<size_t>(raster.Height() - 1 - row) *
                                                   static_cast<size_t>(raster.Width());
    std::memcpy(image.scanLine(row), source, static_cast<size_t>(raster.Width()) * 4);
  }
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly) &&
            image.convertToFormat(QImage::Format_RGB888).save(&file, "PNG");
  ok = ok && file.commit();
  if (!ok) {
    prompts->MessageBox(this, QString("Unable to save the file \"%1\": %2")
                                  .arg(QDir::toNativeSeparators(path), file.errorString()));
  }
  return ok;
}

void CMainFrame::OnHelp() { ShowHelpWindow(this); }

void CMainFrame::OnTileProperties() {
  // The window copies the tile at once; no build may be changing it meanwhile.
  view->WaitForBuild();
  if (const CTile* tile = document->Current()) ShowTileProperties(this, *tile);
}

bool CMainFrame::MaybeSave() {
  if (!history->IsModified()) return true;
  switch (prompts->AskSaveChanges(this)) {
    case QMessageBox::Save: {
      CTile* tile = document->Current();
      QString start = tile ? history->FilePath(tile) : QString();
      if (start.isEmpty()) start = LastFolder();
      QString chosen = QString::fromLatin1(kSaveFilters[SaveFormatPlace(kFormatInternal)]);
      const QString path = prompts->SaveFileName(this, "Save IFS file", SaveAsFilter(),
                                                 kDefaultExtension, &chosen, start);
      return !path.isEmpty() && SaveLibrary(path);
    }
    case QMessageBox::Discard:
      return true;
    default:
      return false;
  }
}

bool CMainFrame::SaveLibrary(const QString& path) {
  view->WaitForBuild();
  std::string text;
  for (CTile* tile = document->First(); tile; tile = tile->next) {
    std::optional<std::string> block = GetIfsText(*tile, kFormatInternal);
    if (!block) continue;
    if (!text.empty()) text += "\r\n";
    text += *block;
  }
  if (!SaveFile(path, text)) return false;
  SetFilePathOfAll(path);
  history->MarkAllSaved();
  RememberFolder(path);
  AddRecentFile(path);
  return true;
}

QStringList CMainFrame::RecentFiles() const {
  return ProgramSettings()->value("recentFiles").toStringList();
}

// Puts the file at the front of the list. The path is made absolute, so one file reached by
// different relative paths is listed once.
void CMainFrame::AddRecentFile(const QString& path) {
  const QString full = QFileInfo(path).absoluteFilePath();
  QStringList files = RecentFiles();
  // Removing before prepending moves a known file up: A, B, C becomes C, A, B when C is opened. A
  // ninth file pushes out the one used longest ago.
  files.removeAll(full);
  files.prepend(full);
  while (files.size() > kRecentFileCount) files.removeLast();
  ProgramSettings()->setValue("recentFiles", files);
  RebuildRecentMenu();
}

// The item's position becomes its id, which OnCommand turns back into an index into the stored
// list; the menu therefore has to be rebuilt whenever that list changes. The number after the
// ampersand serves as the access key.
void CMainFrame::RebuildRecentMenu() {
  recentMenu->clear();
  const QStringList files = RecentFiles();
  for (int i = 0; i < files.size(); ++i) {
    QAction* item =
        recentMenu->addAction(QString("&%1 %2").arg(i + 1).arg(QDir::toNativeSeparators(files[i])));
    const int id = ID_FILE_MRU_FIRST + i;
    item->setData(id);
    connect(item, &QAction::triggered, this, [this, id] { OnCommand(id); });
  }
  recentMenu->setEnabled(!files.isEmpty());
}

void CMainFrame::RememberFolder(const QString& path) {
  // Keeps the folder without the file name; LastFolder gives it to the file dialogs as their
  // starting place.
  ProgramSettings()->setValue("lastFolder", QFileInfo(path).absolutePath());
}

QString CMainFrame::LastFolder() const { return ProgramSettings()->value("lastFolder").toString(); }

void CMainFrame::LoadSettings() {
  std::unique_ptr<QSettings> stored = ProgramSettings();
  QSettings& settings = *stored;
  CRenderSettings shown = document->Settings();
  // The start-up values are the defaults; a stored value outside its range is not taken.
  const int quality = settings.value("render/quality", shown.quality).toInt();
  if (quality >= 0 && quality < kQualityCount) shown.quality = quality;
  const int depth = settings.value("render/depth", shown.colourDepth).toInt();
  if (depth >= 0 && depth <= kMaxColourDepth) shown.colourDepth = depth;
  const double brightness = settings.value("render/brightness", shown.brightness).toDouble();
  if (brightness >= 0 && brightness <= 1) shown.brightness = brightness;
  const double contrast = settings.value("render/contrast", shown.contrast).toDouble();
  if (contrast >= 0 && contrast <= 0.5) shown.contrast = contrast;
  const int format =
      settings.value("saveFormat", SaveFormatPlace(document->ChosenSaveFormat())).toInt();
  if (const std::optional<SaveFormat> stored = SaveFormatAt(format))
    document->SetSaveFormat(*stored);
  document->SetSettings(shown);
  panel->SyncControls();
  if (settings.contains("window/geometry"))
    restoreGeometry(settings.value("window/geometry").toByteArray());
  if (settings.contains("window/state")) restoreState(settings.value("window/state").toByteArray());
  RebuildRecentMenu();
}

void CMainFrame::SaveSettings() {
  std::unique_ptr<QSettings> stored = ProgramSettings();
  QSettings& settings = *stored;
  const CRenderSettings& shown = document->Settings();
  settings.setValue("render/quality", shown.quality);
  settings.setValue("render/depth", shown.colourDepth);
  settings.setValue("render/brightness", shown.brightness);
  settings.setValue("render/contrast", shown.contrast);
  settings.setValue("saveFormat", SaveFormatPlace(document->ChosenSaveFormat()));
  settings.setValue("window/geometry", saveGeometry());
  settings.setValue("window/state", saveState());
}
