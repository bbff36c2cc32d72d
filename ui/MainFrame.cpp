#include "ui/MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSaveFile>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <cmath>

#include "core/NumericCast.h"
#include "core/Tile.h"
#include "formats/FileReader.h"
#include "formats/TextParser.h"
#include "ui/NewTileDlg.h"
#include "ui/Prompts.h"
#include "ui/PropertyPanel.h"
#include "ui/Resources.h"
#include "ui/TileApp.h"
#include "ui/TileView.h"

namespace {

constexpr qint64 kMaxOpenBytes = 1048574;
// Files this large take a noticeable moment to read and parse.
constexpr qint64 kBusyCursorBytes = 65536;

const char kFileFilter[] = "IFS File(*.ifs);;All Files (*.*)";
const char kDefaultExtension[] = "ifs";

QString Latin1(std::string_view s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// The digit count of a tile: |det E| of its number system, 3 without one.
int DigitCountOf(const CTile* tile) {
  if (!tile || !tile->numberSystem) return 3;
  const CMatrix2& e = tile->numberSystem->expansion;
  const int det = TruncToInt32(e.a * e.d - e.b * e.c);
  // INT32_MIN (no number) has no absolute value; the dialog then starts from nothing it offers.
  return det == INT32_MIN ? 0 : std::abs(det);
}

// A busy cursor for as long as the object lives.
class CBusyCursor {
 public:
  explicit CBusyCursor(bool on) : on(on) {
    if (on) QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  ~CBusyCursor() {
    if (on) QApplication::restoreOverrideCursor();
  }
  CBusyCursor(const CBusyCursor&) = delete;
  CBusyCursor& operator=(const CBusyCursor&) = delete;

 private:
  bool on;
};

}  // namespace

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), prompts(new CPrompts) {
  LoadProgramResources();
  setWindowTitle(Latin1(LoadResourceString(IDS_TITLE)));
  // The size a desktop gives a new top-level window by default.
  resize(800, 600);
  created = OnCreate();
}

CMainFrame::~CMainFrame() {
  // The build must not outlive the tiles, renderer and raster it works on.
  if (view) view->StopAndWait();
  delete panel;
  panel = nullptr;
}

CTileLibrary CMainFrame::Library() const { return CTileLibrary(view->Renderer()); }

bool CMainFrame::OnCreate() {
  view = new CTileView(this, this);
  setCentralWidget(view);
  CreateMenus();
  CreateToolBars();
  CreateStatusBar();
  panel = new CPropertyPanel(view, this);
  panel->SetRenderer(&view->Renderer());
  panel->TogglePage(0);

  connect(view, &CTileView::buildStateChanged, this, &CMainFrame::UpdateCommandUI);
  // Toolbar buttons follow their update rules while the program is idle.
  auto* idle = new QTimer(this);
  connect(idle, &QTimer::timeout, this, &CMainFrame::UpdateCommandUI);
  idle->start(200);
  UpdateCommandUI();
  return true;
}

QAction* CMainFrame::MakeAction(int id, const char* text, const char* icon, const char* theme) {
  auto* action = new QAction(QString::fromLatin1(text), this);
  action->setData(id);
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
  file->addAction(MakeAction(ID_FILE_OPEN, "Open...", "open", "document-open"));
  file->addSeparator();
  file->addAction(MakeAction(ID_FILE_SAVE_AS, "Save As...", "save_as", "document-save-as"));
  file->addSeparator();
  file->addAction(MakeAction(ID_APP_EXIT, "E&xit", nullptr, nullptr));

  QMenu* edit = bar->addMenu("&Edit");
  QAction* undo = MakeAction(ID_EDIT_UNDO, "&Undo\tCtrl+Z", nullptr, nullptr);
  edit->addAction(undo);
  undo->setShortcuts({QKeySequence("Ctrl+Z"), QKeySequence("Alt+Backspace")});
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

  QMenu* help = bar->addMenu("&Help");
  help->addAction(MakeAction(ID_APP_ABOUT, "&About Quiltor...", "about", "help-about"));

  for (QMenu* menu : {file, edit, tiles, viewMenu, help})
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
}

void CMainFrame::CreateToolBars() {
  fileToolBar = new QToolBar("Toolbar", this);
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
  messagePane = new QLabel(Latin1(LoadResourceString(AFX_IDS_IDLEMESSAGE)), status);
  messagePane->setObjectName("message");
  status->addWidget(messagePane, 1);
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

QAction* CMainFrame::Action(int id) const {
  auto found = actions.find(id);
  return found == actions.end() ? nullptr : found->second;
}

QMenu* CMainFrame::TileMenu() const {
  const QList<QAction*> bar = menuBar()->actions();
  for (qsizetype i = bar.size() - 1; i >= 0; --i) {
    QMenu* sub = bar[i]->menu();
    if (sub && !sub->actions().isEmpty() && sub->actions().first()->data().toInt() == ID_TILE_FIRST)
      return sub;
  }
  return nullptr;
}

void CMainFrame::SetPrompts(std::unique_ptr<CPrompts> replacement) {
  if (replacement) prompts = std::move(replacement);
}

void CMainFrame::SetMessageText(const QString& text) { messagePane->setText(text); }

QString CMainFrame::MessageText() const { return messagePane->text(); }

bool CMainFrame::event(QEvent* e) {
  if (e->type() == QEvent::StatusTip) {
    // Prompts of menu items and buttons; leaving them shows the idle message again.
    QString tip = static_cast<QStatusTipEvent*>(e)->tip();
    SetMessageText(tip.isEmpty() ? Latin1(LoadResourceString(AFX_IDS_IDLEMESSAGE)) : tip);
    return true;
  }
  return QMainWindow::event(e);
}

void CMainFrame::closeEvent(QCloseEvent* e) {
  view->StopAndWait();
  if (panel) panel->hide();
  QMainWindow::closeEvent(e);
}

void CMainFrame::focusInEvent(QFocusEvent* e) {
  QMainWindow::focusInEvent(e);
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
  // Commands without a handler.
  for (int id : {ID_EDIT_UNDO, ID_EDIT_CUT, ID_EDIT_PASTE}) set(id, false, -1);
  set(ID_BUILD, !building, -1);
  set(ID_STOP_BUILDING, building, -1);
  // Boundary Mode rebuilds the tile like Build does, so it waits for a running build too.
  set(ID_BOUNDARY_MODE, !building, renderer.boundaryMode ? 1 : 0);
  set(ID_VIEW_OPTIONS, true, panel->IsPageShown(3) ? 1 : 0);
  set(ID_GRAPHICS_OPTIONS, true, panel->IsPageShown(1) ? 1 : 0);
  set(ID_ROTATIONS_BAR, true, panel->IsPageShown(0) ? 1 : 0);
  set(ID_EDIT_BAR, true, panel->IsPageShown(2) ? 1 : 0);
  set(ID_VIEW_TOOLBAR, true, fileToolBar->isVisible() ? 1 : 0);
  set(ID_VIEW_STATUS_BAR, true, status->isVisible() ? 1 : 0);
  view->UpdateZoomInMode(Action(ID_ZOOM_IN_MODE));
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
    case ID_FILE_SAVE_AS:
      OnFileSaveAs();
      break;
    case ID_APP_EXIT:
      close();
      break;
    case ID_EDIT_COPY:
      OnEditCopy();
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
      if (id >= ID_TILE_FIRST && id <= ID_TILE_LAST) SelectTile(id);
      break;
  }
  UpdateCommandUI();
}

void CMainFrame::StopBuildAndWait() { view->StopAndWait(); }

void CMainFrame::OnFileNew() {
  CTileRenderer& renderer = view->Renderer();
  CNewTileDlg dialog(this);
  dialog.digitCount = DigitCountOf(renderer.currentTile);
  dialog.candidateIndex = 0;
  dialog.tileName = "tile1";
  if (prompts->RunDialog(dialog) != QDialog::Accepted) return;

  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(dialog.digitCount, dialog.candidateIndex);
  // A digit count or entry outside the catalogue makes an empty tile, which could be neither
  // drawn nor written: keep the library as it is.
  if (!tile->sets) return;
  tile->SetName(dialog.tileName.c_str());
  StopBuildAndWait();
  CTile* added = tile.release();
  CTileLibrary library = Library();
  library.Append(added);
  library.RebuildTileMenu(menuBar());
  renderer.currentTile = added;
  added->currentMap = added->maps;
  added->currentSet = added->sets;
  SelectTile(0);
}

void CMainFrame::OnFileOpen() {
  QString path = prompts->OpenFileName(this, "Open IFS file", kFileFilter, kDefaultExtension);
  if (path.isEmpty()) return;
  OpenFile(path);
}

void CMainFrame::OpenFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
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
  // Chain the tiles in file order: the order the library keeps them in.
  CTile* chain = nullptr;
  for (auto it = read.rbegin(); it != read.rend(); ++it) {
    CTile* tile = it->release();
    tile->next = chain;
    chain = tile;
  }
  CTileLibrary library = Library();
  library.Replace(chain);
  library.RebuildTileMenu(menuBar());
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
  QString path = prompts->SaveFileName(this, "Save IFS file", kFileFilter, kDefaultExtension);
  if (path.isEmpty()) return;
  SaveFile(path, *text);
}

bool CMainFrame::SaveFile(const QString& path, const std::string& text) {
  // The target is replaced only by a complete file.
  QSaveFile file(path);
  bool ok = file.open(QIODevice::WriteOnly);
  if (ok)
    ok = file.write(text.data(), static_cast<qint64>(text.size())) ==
         static_cast<qint64>(text.size());
  if (ok) {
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
  QApplication::clipboard()->setText(
      QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size())));
}

void CMainFrame::OnBuild() {
  // The edited text and the zoom go into the tile the build thread would be working on; the
  // request would be dropped anyway.
  if (view->IsBuilding()) return;
  CTileRenderer& renderer = view->Renderer();
  CTile* tile = renderer.currentTile;
  if (panel->editChanged && tile) {
    std::string text = panel->EditBarText();
    CIfsTextParser parser;
    if (parser.ReadInternal(text.c_str(), *tile) != -1) {
      prompts->MessageBox(this, "Error");
      return;
    }
    tile->boundaryDirty = true;
    renderer.markers.Clear();
  }
  if (view->ZoomRectShown()) {
    view->ZoomIntoRect();
    panel->RefreshEditBar();
  }
  view->RequestBuild(kRequestRebuild);
}

void CMainFrame::OnStopBuilding() { view->Renderer().stopRequested = true; }

void CMainFrame::OnBoundaryMode() {
  if (view->IsBuilding()) return;
  CTileRenderer& renderer = view->Renderer();
  const CTile* tile = renderer.currentTile;
  renderer.boundaryMode = tile && tile->numberSystem && !renderer.boundaryMode;
  OnBuild();
}

void CMainFrame::OnCenterView() {
  CTileRenderer& renderer = view->Renderer();
  CTile* tile = renderer.currentTile;
  if (view->IsBuilding() || !renderer.imageReady || !tile) return;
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
  view->RequestBuild(kRequestRelayout);
}

void CMainFrame::OnOriginView() {
  CTileRenderer& renderer = view->Renderer();
  CTile* tile = renderer.currentTile;
  if (view->IsBuilding() || !tile) return;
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
  view->RequestBuild(kRequestRelayout);
}

void CMainFrame::SelectTile(int id) {
  CTileRenderer& renderer = view->Renderer();
  if (view->IsBuilding() || !renderer.currentTile) return;
  if (id >= ID_TILE_FIRST) {
    CTile* tile = Library().TileAt(id - ID_TILE_FIRST);
    if (!tile) return;
    renderer.currentTile = tile;
  }
  CTile* tile = renderer.currentTile;
  if (tile->position.s < 0) tile->LocateSets();
  panel->TileChanged();
  renderer.markers.Clear();
  view->RequestBuild(kRequestRelayout);
}

void CMainFrame::OnPreviousSet() {
  if (view->IsBuilding()) return;
  CTileLibrary library = Library();
  SelectTile(ID_TILE_FIRST + library.IndexOf(library.PreviousOf(view->Renderer().currentTile)));
}

void CMainFrame::OnNextSet() {
  if (view->IsBuilding()) return;
  CTileLibrary library = Library();
  SelectTile(ID_TILE_FIRST + library.IndexOf(library.NextOf(view->Renderer().currentTile)));
}
