#include "ui/PropertyPanel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDockWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextCursor>
#include <QToolTip>
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/Matrix2.h"
#include "core/NumericCast.h"
#include "core/Tile.h"
#include "document/TileDocument.h"
#include "document/TileEdits.h"
#include "formats/SaveFormats.h"
#include "ui/DialogUnits.h"
#include "ui/Resources.h"
#include "ui/TileHistory.h"
#include "ui/TileProperties.h"
#include "ui/TileView.h"
#include "ui/WindowPlacement.h"

namespace {

// Template numbers of the page windows, in page order.
constexpr int kPageTemplates[kPageCount] = {132, 133, 156, 162};
// The rotations page's child starts this far below the top of the panel's window frame.
constexpr int kRotationsChildTop = 310;
constexpr int kRotationsChildSize = 1000;
// Dialog-unit height of the rotations page's child (template 132).
constexpr int kRotationsChildUnits = 23;

constexpr int kSliderMax = 100;

const char* const kDepthNames[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8"};
const char* const kSaveFormatNames[] = {"Internal", "Fractint", "Ornavex", "LSystem"};

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QString IdName(int id) { return QString::number(id); }

// A raster word (blue in the low byte) as a colour.
QColor PaletteColour(uint32_t word) {
  return QColor(static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF),
                static_cast<int>(word & 0xFF));
}

int MapCount(const CTile& tile) {
  int count = 0;
  for (const CIfsMap* map = tile.maps; map; map = map->next) ++count;
  return count;
}

// Position of the tile's current map in its list; -1 when it is none of them.
int CurrentMapPosition(const CTile& tile) {
  int position = 0;
  for (const CIfsMap* map = tile.maps; map; map = map->next, ++position)
    if (map == tile.currentMap) return position;
  return -1;
}

CIfsMap* MapAt(const CTile& tile, int position) {
  CIfsMap* map = tile.maps;
  for (int i = 0; map && i < position; ++i) map = map->next;
  return position < 0 ? nullptr : map;
}

// Elements that really exist in a tile's group; 0 without a number system.
int GroupElements(const CTile& tile) {
  return tile.numberSystem ? tile.numberSystem->elementCount : 0;
}

// The slider position a setting stands for.
int SliderPosition(double value, double scale) {
  return std::clamp(RoundHalfAway(value * scale), 0, kSliderMax);
}

QComboBox* MakeDropDownList(QWidget* page, int id, const CDialogUnits& units, int x, int y,
                            int width, int dropHeight) {
  auto* box = new QComboBox(page);
  box->setObjectName(IdName(id));
  box->setGeometry(units.X(x), units.Y(y), units.X(width), box->sizeHint().height());
  const int itemHeight = std::max(1, box->fontMetrics().height());
  box->setMaxVisibleItems(std::max(1, (units.Y(dropHeight) - box->height()) / itemHeight));
  return box;
}

QLabel* MakeStatic(QWidget* page, const char* text, const CDialogUnits& units, int x, int y,
                   int width, int height) {
  auto* label = new QLabel(QString::fromLatin1(text), page);
  units.PlaceText(label, x, y, width, height);
  return label;
}

QPushButton* MakeButton(QWidget* page, int id, const char* text, const CDialogUnits& units, int x,
                        int y, int width, int height) {
  auto* button = new QPushButton(QString::fromLatin1(text), page);
  button->setObjectName(IdName(id));
  // Return in a combo box or the edit bar must not press a button.
  button->setAutoDefault(false);
  units.Place(button, x, y, width, height);
  return button;
}

}  // namespace

namespace RotationRows {

int FirstShown(int mapCount, int currentPosition) {
  if (mapCount <= kMaxRows) return 0;
  return std::min(std::max(currentPosition - kMaxRows / 2, 0), mapCount - kMaxRows);
}

int CellWidth(int groupSize) { return groupSize > 0 ? kWidth / groupSize : 0; }

std::string ElementName(int element, int rotations) {
  int k = element;
  bool reflected = false;
  if (rotations > 0) {
    k = ((element % rotations) + rotations) % rotations;
    reflected = element >= rotations;
  }
  std::string name;
  if (k > 0) name = k > 1 ? "s^" + std::to_string(k) : std::string("s");
  if (reflected) name += name.empty() ? "r" : "*r";
  return name.empty() ? std::string("1") : name;
}

std::string ShortElementName(int element, int rotations) {
  if (rotations <= 0) return std::to_string(element);
  const int k = ((element % rotations) + rotations) % rotations;
  return std::to_string(k) + (element >= rotations ? "'" : "");
}

}  // namespace RotationRows

CTrackBar::CTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::NoTicks);
}

void CTrackBar::paintEvent(QPaintEvent* e) {
  emit customDraw();
  QSlider::paintEvent(e);
}

CPropertyPanel::CPropertyPanel(CTileView* view, QWidget* parent) : QDialog(parent), view(view) {
  setWindowTitle("Property");
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const CDialogUnits units(fontMetrics());
  // The template's size to start with; the user may make it larger (the edit bar grows).
  setMinimumSize(units.X(127), units.Y(207));
  resize(units.X(127), units.Y(207));
  setSizeGripEnabled(true);

  for (int i = 0; i < kPageCount; ++i) {
    pages[i] = new QWidget(this);
    pages[i]->setObjectName(QString("page%1").arg(kPageTemplates[i]));
    pages[i]->hide();
  }

  // Page 0: the rotation rows are painted on the panel; its child holds Divide.
  auto* divide = MakeButton(pages[0], IDC_DIVIDE, "Divide", units, 86, 4, 36, 14);
  connect(divide, &QPushButton::clicked, this, &CPropertyPanel::OnDivide);
  // The rows take the keyboard: Tab and a click give them the focus.
  setFocusPolicy(Qt::StrongFocus);
  rowsScroll = new QScrollBar(Qt::Vertical, this);
  rowsScroll->setObjectName("rows");
  rowsScroll->setFocusPolicy(Qt::NoFocus);
  rowsScroll->setToolTip("Scroll through the maps");
  rowsScroll->hide();
  connect(rowsScroll, &QScrollBar::valueChanged, this, [this](int value) {
    if (value == rowsFirst) return;
    rowsFirst = value;
    update();
  });

  // Page 1: graphics options.
  QWidget* graphics = pages[1];
  graphics->setGeometry(0, 0, units.X(120), units.Y(89));
  MakeStatic(graphics, "Quality", units, 4, 6, 22, 8);
  qualityBox = MakeDropDownList(graphics, IDC_QUALITY, units, 32, 4, 48, 62);
  MakeStatic(graphics, "Depth", units, 3, 30, 20, 8);
  depthBox = MakeDropDownList(graphics, IDC_DEPTH, units, 25, 28, 25, 67);
  MakeStatic(graphics, "Shift", units, 61, 29, 15, 8);
  auto* shift = new QListWidget(graphics);
  shift->setObjectName(IdName(IDC_SHIFT_LIST));
  units.Place(shift, 83, 26, 28, 15);
  MakeStatic(graphics, "B", units, 6, 45, 8, 8);
  sliderB = new CTrackBar(graphics);
  sliderB->setObjectName(IdName(IDC_SLIDER_B));
  units.Place(sliderB, 15, 46, 100, 10);
  MakeStatic(graphics, "C", units, 6, 58, 8, 8);
  sliderC = new CTrackBar(graphics);
  sliderC->setObjectName(IdName(IDC_SLIDER_C));
  units.Place(sliderC, 15, 58, 100, 10);
  auto* defaults = MakeButton(graphics, IDC_DEFAULT, "Default", units, 7, 70, 36, 14);
  auto* flat = MakeButton(graphics, IDC_FLAT, "Flat", units, 47, 70, 23, 14);
  connect(defaults, &QPushButton::clicked, this, &CPropertyPanel::OnDefault);
  connect(flat, &QPushButton::clicked, this, &CPropertyPanel::OnFlat);
  for (CTrackBar* slider : {sliderB, sliderC}) {
    const int id = slider == sliderB ? IDC_SLIDER_B : IDC_SLIDER_C;
    connect(slider, &CTrackBar::customDraw, this, [this, id] { OnSliderDraw(id); });
    connect(slider, &QSlider::valueChanged, this, [this, id] { OnSliderDraw(id); });
    // The value beside the handle while it moves, and in the tooltip afterwards.
    connect(slider, &QSlider::sliderMoved, this, [this, slider] {
      ShowSliderValues();
      QToolTip::showText(QCursor::pos(), slider->toolTip(), slider);
    });
    connect(slider, &QSlider::valueChanged, this, [this] { ShowSliderValues(); });
  }

  // Page 2: the edit bar.
  QWidget* edit = pages[2];
  edit->setGeometry(0, 0, units.X(126), units.Y(207));
  editBar = new QPlainTextEdit(edit);
  editBar->setObjectName(IdName(IDC_EDIT_BAR));
  editBar->setLineWrapMode(QPlainTextEdit::NoWrap);
  editBar->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  editBar->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  units.Place(editBar, 0, 0, 126, 205);
  connect(editBar, &QPlainTextEdit::textChanged, this, [this] { editChanged = true; });

  // Page 3: options.
  QWidget* options = pages[3];
  options->setGeometry(0, 0, units.X(135), units.Y(109));
  MakeStatic(options, "Save Format", units, 2, 6, 41, 8);
  saveFormatBox = MakeDropDownList(options, IDC_SAVE_FORMAT, units, 45, 4, 60, 58);
  auto* properties = MakeButton(options, IDC_PROPERTIES, "Properties...", units, 2, 24, 56, 14);
  connect(properties, &QPushButton::clicked, this, &CPropertyPanel::OnProperties);

  // What every control does, where the pointer rests on it.
  divide->setToolTip("Divide: replace the current map by finer maps that keep every set");
  qualityBox->setToolTip(
      "Quality: how finely the picture is sampled (takes effect at the next "
      "build)");
  depthBox->setToolTip("Depth: how many refinement levels the colours follow");
  shift->setToolTip("Shift: kept for the layout; it takes no input");
  defaults->setToolTip("Default: brightness 0.50, contrast 0.150");
  flat->setToolTip("Flat: brightness 1.00, contrast 0.000");
  editBar->setToolTip("The current tile as text; edit it and press Build (F5)");
  saveFormatBox->setToolTip("Save Format: the format Copy and Save As write");
  properties->setToolTip("The exact facts of the current tile");
  ShowSliderValues();

  connect(qualityBox, &QComboBox::currentIndexChanged, this, &CPropertyPanel::OnQualityChanged);
  connect(depthBox, &QComboBox::currentIndexChanged, this, &CPropertyPanel::OnDepthChanged);
  connect(saveFormatBox, &QComboBox::currentIndexChanged, this,
          &CPropertyPanel::OnSaveFormatChanged);

  // A refresh asked for while a build works on the tile waits for the build to end.
  if (view) {
    connect(view, &CTileView::buildStateChanged, this, [this] {
      if (IsBuilding()) return;
      ApplyPendingSettings();
      if (refreshPending) {
        refreshPending = false;
        // What the user typed meanwhile is kept.
        if (!editChanged && IsPageShown(2) && !WriteEditBar()) editChanged = editsBeforeRefresh;
      }
      if (currentPage == 0) update();
    });
  }

  // Clear of the frame's menu and toolbars.
  move(pos() + QPoint(0, 50));
  PlaceRotationsChild();
  renderer = view ? &view->Renderer() : nullptr;
  InitControls();
  ShowPage(0);
}

CPropertyPanel::~CPropertyPanel() = default;

void CPropertyPanel::SetRenderer(CTileRenderer* r) {
  renderer = r;
  InitControls();
  update();
}

void CPropertyPanel::InitControls() {
  const QSignalBlocker blockDepth(depthBox);
  const QSignalBlocker blockQuality(qualityBox);
  const QSignalBlocker blockFormat(saveFormatBox);
  depthBox->clear();
  for (const char* name : kDepthNames) depthBox->addItem(QString::fromLatin1(name));
  qualityBox->clear();
  for (const char* name : kQualityNames) qualityBox->addItem(QString::fromLatin1(name));
  saveFormatBox->clear();
  for (const char* name : kSaveFormatNames) saveFormatBox->addItem(QString::fromLatin1(name));
  if (renderer) {
    depthBox->setCurrentIndex(renderer->colourDepth);
    qualityBox->setCurrentIndex(renderer->quality);
    // The first format, which is the renderer's until the user picks another.
    saveFormatBox->setCurrentIndex(SaveFormatPlace(renderer->saveFormat));
  }
  SyncSliders();
}

void CPropertyPanel::ShowSliderValues() {
  sliderB->setToolTip(QString("Brightness B = %1").arg(sliderB->value() * 0.01, 0, 'f', 2));
  sliderC->setToolTip(QString("Contrast C = %1").arg(sliderC->value() * 0.005, 0, 'f', 3));
}

void CPropertyPanel::SyncSliders() {
  for (CTrackBar* slider : {sliderB, sliderC}) {
    const QSignalBlocker block(slider);
    slider->setRange(0, kSliderMax);
    slider->setSingleStep(1);
    slider->setPageStep(kSliderMax / 5);
  }
  if (!renderer) return;
  // Rounded, not truncated: 0.29 * 100 is 28.999..., and a slider one step short of its
  // setting would move the setting at its next paint.
  {
    const QSignalBlocker block(sliderB);
    sliderB->setValue(SliderPosition(WantedBrightness(), 100.0));
  }
  {
    const QSignalBlocker block(sliderC);
    sliderC->setValue(SliderPosition(WantedContrast(), 200.0));
  }
  sliderB->update();
  sliderC->update();
  ShowSliderValues();
}

void CPropertyPanel::PlaceRotationsChild() {
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const int left = outer.x() - inner.x();
  const int top = kRotationsChildTop - (inner.y() - outer.y());
  const QRect place(left, top, kRotationsChildSize, kRotationsChildSize);
  if (pages[0]->geometry() != place) pages[0]->setGeometry(place);
  // A small font must not cut Divide off.
  const CDialogUnits units(fontMetrics());
  const int height = std::max(units.Y(207), top + units.Y(kRotationsChildUnits));
  if (height != minimumHeight()) setMinimumSize(units.X(127), height);
  if (this->height() < height) resize(width(), height);
}

void CPropertyPanel::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // The edit bar takes what the panel has beyond the template, so long lines can be read.
  const CDialogUnits units(fontMetrics());
  const int width = std::max(units.X(126), this->width() - units.X(1));
  const int height = std::max(units.Y(205), this->height() - units.Y(2));
  pages[2]->setGeometry(0, 0, width, height + units.Y(2));
  editBar->setGeometry(0, 0, width, height);
}

void CPropertyPanel::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  PlaceRotationsChild();
}

void CPropertyPanel::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  // The frame's size is known once the window system has placed the window.
  PlaceRotationsChild();
}

QWidget* CPropertyPanel::PageWindow(int index) const {
  return index >= 0 && index < kPageCount ? pages[index] : nullptr;
}

void CPropertyPanel::ShowPage(int index) {
  if (index == currentPage) return;
  if (index < -1 || index >= kPageCount) return;
  if (currentPage >= 0) pages[currentPage]->hide();
  if (index >= 0) pages[index]->show();
  currentPage = index;
  SyncRowsScroll();
  // The rotation rows belong to page 0.
  update();
}

bool CPropertyPanel::IsPageShown(int index) const { return index == currentPage && isVisible(); }

QWidget* CPropertyPanel::Host() {
  // Docked or floating in the frame's dock, the dock is the window that shows and hides.
  if (auto* dock = qobject_cast<QDockWidget*>(parentWidget())) return dock;
  return this;
}

void CPropertyPanel::TogglePage(int index) {
  QWidget* host = Host();
  // A floating panel may lie behind a maximised frame or off every screen, where a check mark
  // that hides it would only lose it further: there the command brings it forward instead.
  const bool floating = host->isWindow();
  if (IsPageShown(index) && !floating) {
    host->hide();
    return;
  }
  ShowPage(index);
  show();
  host->show();
  if (!floating) return;
  QScreen* screen = host->screen();
  if (QWidget* owner = host->parentWidget()) screen = owner->screen();
  if (screen) {
    const QRect frame = host->frameGeometry();
    const QRect fitted = FitRectInto(frame, screen->availableGeometry());
    if (fitted.topLeft() != frame.topLeft())
      host->move(host->pos() + (fitted.topLeft() - frame.topLeft()));
  }
  host->raise();
  host->activateWindow();
}

QWidget* CPropertyPanel::FindControl(int id) const {
  const QString name = IdName(id);
  for (QWidget* page : pages) {
    if (QWidget* control = page->findChild<QWidget*>(name)) return control;
  }
  return findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

CTile* CPropertyPanel::CurrentTile() const { return renderer ? renderer->currentTile : nullptr; }

void CPropertyPanel::UseSettings(const CRenderSettings& settings) {
  if (document) {
    document->SetSettings(settings);
  } else if (renderer) {
    renderer->UseSettings(settings);
  }
}

void CPropertyPanel::UseSaveFormat(SaveFormat format) {
  if (document) {
    document->SetSaveFormat(format);
  } else if (renderer) {
    renderer->SetSaveFormat(format);
  }
}

bool CPropertyPanel::IsBuilding() const { return view && view->IsBuilding(); }

void CPropertyPanel::RequestBuild(BuildRequest code) {
  if (view) view->RequestBuild(code);
}

void CPropertyPanel::RefreshEditBar() {
  if (!IsPageShown(2)) return;
  CTile* tile = CurrentTile();
  if (!tile) return;
  // The build thread may be moving the current map's digit through its candidates: the text is
  // written when it ends, replacing earlier edits as it would have now, unless the user types
  // meanwhile.
  if (IsBuilding()) {
    if (!refreshPending) editsBeforeRefresh = editChanged;
    refreshPending = true;
    editChanged = false;
    return;
  }
  refreshPending = false;
  WriteEditBar();
}

bool CPropertyPanel::WriteEditBar() {
  CTile* tile = CurrentTile();
  if (!tile) return false;
  std::optional<std::string> text = GetIfsText(*tile, kFormatInternal);
  // Without a text the one shown stays, and with it the edits it holds.
  if (!text) return false;
  QScrollBar* scroll = editBar->verticalScrollBar();
  const int firstLine = scroll->value();
  QString shown = Latin1(*text);
  shown.replace("\r\n", "\n");
  editBar->setPlainText(shown);
  scroll->setValue(firstLine);
  // The replacement's own change notification set it.
  editChanged = false;
  return true;
}

void CPropertyPanel::TileChanged() {
  RefreshEditBar();
  if (currentPage == 0) update();
}

std::string CPropertyPanel::EditBarText() const {
  QString text = editBar->toPlainText();
  text.remove(QChar('\r'));
  text.replace(QChar('\n'), QString("\r\n"));
  return text.toLatin1().toStdString();
}

double CPropertyPanel::WantedBrightness() const {
  return pendingBrightness.value_or(renderer ? renderer->brightness : kDefaultBrightness);
}

double CPropertyPanel::WantedContrast() const {
  return pendingContrast.value_or(renderer ? renderer->contrast : kDefaultContrast);
}

void CPropertyPanel::SetColours(double brightness, double contrast) {
  if (!renderer) return;
  if (IsBuilding()) {
    // Recomposed when the build ends.
    pendingBrightness = brightness;
    pendingContrast = contrast;
    return;
  }
  CRenderSettings settings = renderer->Settings();
  settings.brightness = brightness;
  settings.contrast = contrast;
  UseSettings(settings);
  RequestBuild(BuildRequest::kRecompose);
}

void CPropertyPanel::ApplyPendingSettings() {
  if (!renderer || IsBuilding()) return;
  CRenderSettings settings = renderer->Settings();
  const bool render = pendingQuality && *pendingQuality != settings.quality;
  if (pendingQuality) settings.quality = *pendingQuality;
  if (pendingDepth) settings.colourDepth = *pendingDepth;
  pendingQuality.reset();
  pendingDepth.reset();
  const bool compose = pendingBrightness || pendingContrast;
  if (compose) {
    settings.brightness = WantedBrightness();
    settings.contrast = WantedContrast();
  }
  UseSettings(settings);
  pendingBrightness.reset();
  pendingContrast.reset();
  // A render composes too.
  if (render)
    RequestBuild(BuildRequest::kRebuild);
  else if (compose)
    RequestBuild(BuildRequest::kRecompose);
}

void CPropertyPanel::OnQualityChanged() {
  const int index = qualityBox->currentIndex();
  if (!renderer || index < 0) return;
  // The build thread reads the quality: a running build ends first, and the render follows.
  if (IsBuilding()) {
    pendingQuality = index;
  } else {
    CRenderSettings settings = renderer->Settings();
    settings.quality = index;
    UseSettings(settings);
    RequestBuild(BuildRequest::kRebuild);
  }
}

void CPropertyPanel::OnDepthChanged() {
  const int index = depthBox->currentIndex();
  if (!renderer || index < 0) return;
  if (IsBuilding()) {
    pendingDepth = index;
  } else {
    CRenderSettings settings = renderer->Settings();
    settings.colourDepth = index;
    UseSettings(settings);
  }
}

void CPropertyPanel::OnSaveFormatChanged() {
  const std::optional<SaveFormat> format = SaveFormatAt(saveFormatBox->currentIndex());
  if (renderer && format) UseSaveFormat(*format);
}

void CPropertyPanel::OnSliderDraw(int id) {
  if (!renderer) return;
  if (id == IDC_SLIDER_B) {
    const int p = sliderB->value();
    if (p != RoundHalfAway(WantedBrightness() * 100.0)) SetColours(p * 0.01, WantedContrast());
  } else if (id == IDC_SLIDER_C) {
    const int p = sliderC->value();
    if (p != RoundHalfAway(WantedContrast() * 200.0)) SetColours(WantedBrightness(), p * 0.005);
  }
}

void CPropertyPanel::OnDefault() {
  if (!renderer) return;
  SetColours(kDefaultBrightness, kDefaultContrast);
  SyncSliders();
}

void CPropertyPanel::OnFlat() {
  if (!renderer) return;
  SetColours(kFlatBrightness, kFlatContrast);
  SyncSliders();
}

void CPropertyPanel::OnDivide() {
  if (view ? !view->ReadyForEdit() : IsBuilding()) return;
  CTile* tile = CurrentTile();
  if (!tile || !tile->IsExact()) return;
  if (EditDivide(*tile, nullptr, kDivideLimit, history ? &history->Core() : nullptr) ==
      TileChange::kNone)
    return;
  // The markers belonged to the map that Divide deleted.
  renderer->markers.Clear();
  RefreshEditBar();
  update();
  RequestBuild(BuildRequest::kRelayout);
}

void CPropertyPanel::OnProperties() {
  // The window copies the tile at once; no build may be changing it meanwhile.
  if (view) view->WaitForBuild();
  if (const CTile* tile = CurrentTile()) ShowTileProperties(this, *tile);
}

int CPropertyPanel::FirstRow(const CTile& tile) {
  const int count = MapCount(tile);
  if (&tile != rowsTile || tile.currentMap != rowsCurrent || count != rowsMapCount) {
    rowsTile = &tile;
    rowsCurrent = tile.currentMap;
    rowsMapCount = count;
    rowsFirst = RotationRows::FirstShown(count, CurrentMapPosition(tile));
  }
  rowsFirst = std::clamp(rowsFirst, 0, std::max(count - RotationRows::kMaxRows, 0));
  return rowsFirst;
}

void CPropertyPanel::TakeRowsSnapshot() {
  CRowsSnapshot taken;
  const CTile* tile = CurrentTile();
  if (tile) {
    taken.hasTile = true;
    taken.hasNumberSystem = tile->numberSystem != nullptr;
    taken.mapCount = MapCount(*tile);
    taken.groupSize = GroupElements(*tile);
    // A group with reflections has as many reflected elements as rotations.
    if (tile->numberSystem)
      taken.rotations = tile->numberSystem->order > 0 ? taken.groupSize : taken.groupSize / 2;
    taken.firstRow = FirstRow(*tile);
    const CIfsMap* map = MapAt(*tile, taken.firstRow);
    for (int row = 0; row < RotationRows::kMaxRows && map; ++row, map = map->next)
      taken.rows.push_back({map->element, map->index, map == tile->currentMap});
  }
  shownRows = std::move(taken);
  SyncRowsScroll();
}

void CPropertyPanel::SyncRowsScroll() {
  using namespace RotationRows;
  const CRowsSnapshot& shown = shownRows;
  const bool needed = currentPage == 0 && shown.hasTile && shown.mapCount > kMaxRows;
  if (needed) {
    const QSignalBlocker block(rowsScroll);
    rowsScroll->setRange(0, shown.mapCount - kMaxRows);
    rowsScroll->setPageStep(kMaxRows);
    rowsScroll->setSingleStep(1);
    rowsScroll->setValue(shown.firstRow);
    const int width = rowsScroll->sizeHint().width();
    const QRect place(kLeft + kWidth + kScrollGap, kTop, width, kRowHeight * kMaxRows + 1);
    if (rowsScroll->geometry() != place) rowsScroll->setGeometry(place);
    // The scroll bar must not fall off a narrow panel.
    if (minimumWidth() < place.right() + 3) setMinimumWidth(place.right() + 3);
  }
  if (rowsScroll->isVisibleTo(this) != needed) rowsScroll->setVisible(needed);
}

void CPropertyPanel::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  if (currentPage != 0) return;
  // A running build may be writing the current map; the rows it shows wait for its end.
  if (!IsBuilding()) TakeRowsSnapshot();
  const CRowsSnapshot& shown = shownRows;
  if (!shown.hasTile || !renderer) return;
  using namespace RotationRows;
  const int rows = std::min(shown.mapCount, kMaxRows);
  const int bottom = kTop + kRowHeight * rows;

  QPainter painter(this);
  if (hasFocus()) {
    // Where the arrow keys act.
    painter.setPen(QPen(palette().color(QPalette::Highlight), 0, Qt::DotLine));
    painter.drawRect(kLeft - 3, kHeaderTop - 3, kWidth + 6, bottom - kHeaderTop + 6);
  }
  painter.setPen(QPen(Qt::black, 0));
  const QPoint outline[] = {{kLeft, kTop},
                            {kLeft + kWidth, kTop},
                            {kLeft + kWidth, bottom},
                            {kLeft, bottom},
                            {kLeft, kTop}};
  painter.drawPolyline(outline, 5);
  if (!shown.hasNumberSystem) return;

  const int g = shown.groupSize;
  if (g >= 8) painter.drawLine(kMiddleLine, kTop, kMiddleLine, bottom);
  const int b = CellWidth(g);
  if (b <= 0) return;

  // Each column's element by name; where a name does not fit its cell, all columns show the
  // short names (a prime for a reflection), in a font as small as the narrowest needs.
  {
    painter.save();
    QStringList names;
    bool fits = true;
    for (int element = 0; element < g; ++element) {
      names.push_back(QString::fromStdString(ElementName(element, shown.rotations)));
      fits = fits && painter.fontMetrics().horizontalAdvance(names.back()) <= b - 2;
    }
    if (!fits) {
      QFont font = painter.font();
      int widest = 0;
      for (int element = 0; element < g; ++element) {
        names[element] = QString::fromStdString(ShortElementName(element, shown.rotations));
        widest = std::max(widest, painter.fontMetrics().horizontalAdvance(names[element]));
      }
      for (int size = font.pointSize(); size > 5 && widest > b - 1; --size) {
        font.setPointSize(size - 1);
        widest = 0;
        for (const QString& name : names)
          widest = std::max(widest, QFontMetrics(font).horizontalAdvance(name));
      }
      painter.setFont(font);
    }
    for (int element = 0; element < g; ++element) {
      const QRect cell(kLeft + b * element, kHeaderTop, b, kTop - kHeaderTop - 1);
      painter.drawText(cell, Qt::AlignHCenter | Qt::AlignBottom | Qt::TextDontClip, names[element]);
    }
    painter.restore();
  }

  for (size_t row = 0; row < shown.rows.size(); ++row) {
    const CRowCell& cell = shown.rows[row];
    // An element the group does not have has no cell.
    if (cell.element < 0 || cell.element >= g) continue;
    const int top = kTop + kRowHeight * static_cast<int>(row);
    const int left = b * cell.element + kLeft;
    const int right = b * (cell.element + 1) + kLeft;
    const int colour = ((cell.index % kPaletteSize) + kPaletteSize) % kPaletteSize;
    painter.setBrush(PaletteColour(renderer->palette[static_cast<size_t>(colour)]));
    // The outline takes the cell's first pixels and stops short of its right and bottom edges.
    painter.drawRect(left, top, right - left - 1, kRowHeight - 1);
    if (cell.current) {
      painter.drawLine(left, top, right - 1, top + kRowHeight - 1);
      painter.drawLine(right - 1, top, left, top + kRowHeight - 1);
    }
  }
}

QString CPropertyPanel::ToolTipAt(const QPoint& at) const {
  using namespace RotationRows;
  const CRowsSnapshot& shown = shownRows;
  if (currentPage != 0 || !shown.hasNumberSystem) return QString();
  const int b = CellWidth(shown.groupSize);
  if (b <= 0 || at.x() < kLeft || at.y() < kHeaderTop) return QString();
  const int column = (at.x() - kLeft) / b;
  if (column >= shown.groupSize) return QString();
  const std::string name = ElementName(column, shown.rotations);
  const bool reflected = shown.rotations > 0 && column >= shown.rotations;
  QString what = QString("Element %1 of %2: %3")
                     .arg(column)
                     .arg(shown.groupSize)
                     .arg(QString::fromStdString(name));
  if (column == 0)
    what += " (the identity)";
  else if (reflected)
    what += " (a reflection)";
  else
    what += " (a rotation)";
  if (at.y() < kTop) return what;
  const int row = (at.y() - kTop) / kRowHeight;
  if (row >= static_cast<int>(shown.rows.size())) return QString();
  const int position = shown.firstRow + row;
  if (shown.rows[static_cast<size_t>(row)].element == column)
    return QString("Map %1 uses %2").arg(position).arg(what);
  return QString("Map %1: click for %2").arg(position).arg(what);
}

bool CPropertyPanel::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    const QString tip = ToolTipAt(help->pos());
    if (!tip.isEmpty()) {
      QToolTip::showText(help->globalPos(), tip, this);
      return true;
    }
    QToolTip::hideText();
  }
  return QDialog::event(e);
}

void CPropertyPanel::mousePressEvent(QMouseEvent* e) {
  setFocus(Qt::MouseFocusReason);
  // The maps are not touched while a build works on them.
  // A click on the rows ends a build that only counts markers; elsewhere it leaves it.
  const QPoint at = e->position().toPoint();
  const bool onRows =
      at.x() >= RotationRows::kLeft && at.y() >= RotationRows::kTop &&
      at.x() < RotationRows::kLeft + RotationRows::kWidth &&
      at.y() < RotationRows::kTop + RotationRows::kRowHeight * RotationRows::kMaxRows;
  const bool ready = currentPage == 0 && onRows && (view ? view->ReadyForEdit() : !IsBuilding());
  CTile* tile = ready ? CurrentTile() : nullptr;
  if (tile && tile->numberSystem) PickRotation(*tile, e->position().toPoint());
  QDialog::mousePressEvent(e);
}

void CPropertyPanel::wheelEvent(QWheelEvent* e) {
  // The wheel over the rows scrolls them.
  if (currentPage == 0 && rowsScroll->isVisible()) {
    QCoreApplication::sendEvent(rowsScroll, e);
    return;
  }
  QDialog::wheelEvent(e);
}

void CPropertyPanel::keyPressEvent(QKeyEvent* e) {
  const int key = e->key();
  // A dialog's Escape would hide the panel inside its dock, leaving an empty frame.
  if (key == Qt::Key_Escape) {
    e->ignore();
    return;
  }
  const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left ||
                     key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End;
  if (currentPage != 0 || !arrow || e->modifiers() & ~Qt::KeypadModifier) {
    QDialog::keyPressEvent(e);
    return;
  }
  // Up and Down pick another map, Left and Right another element for the current one.
  const bool ready = view ? view->ReadyForEdit() : !IsBuilding();
  CTile* tile = ready ? CurrentTile() : nullptr;
  if (!tile || !tile->numberSystem || !tile->currentMap) return;
  const int count = MapCount(*tile);
  const int position = CurrentMapPosition(*tile);
  const int g = GroupElements(*tile);
  CIfsMap& current = *tile->currentMap;
  if (key == Qt::Key_Left || key == Qt::Key_Right) {
    const int element = current.element + (key == Qt::Key_Left ? -1 : 1);
    if (element >= 0 && element < g) ApplyRotation(*tile, current, element);
    return;
  }
  int target = position;
  if (key == Qt::Key_Up) target = position - 1;
  if (key == Qt::Key_Down) target = position + 1;
  if (key == Qt::Key_Home) target = 0;
  if (key == Qt::Key_End) target = count - 1;
  if (target < 0 || target >= count || target == position) return;
  if (CIfsMap* map = MapAt(*tile, target)) ApplyRotation(*tile, *map, map->element);
}

void CPropertyPanel::PickRotation(CTile& tile, const QPoint& at) {
  using namespace RotationRows;
  const int g = GroupElements(tile);
  const int b = CellWidth(g);
  // Clicks left of or above the rows miss them, as do those right of or below them.
  if (b <= 0 || at.x() < kLeft || at.y() < kTop) return;
  const int row = (at.y() - kTop) / kRowHeight;
  const int column = (at.x() - kLeft) / b;
  if (row >= kMaxRows || column >= g) return;
  CIfsMap* map = MapAt(tile, FirstRow(tile) + row);
  if (!map) return;
  ApplyRotation(tile, *map, column);
}

void CPropertyPanel::ApplyRotation(CTile& tile, CIfsMap& map, int element) {
  const TileChange change =
      EditSetElement(tile, map, element, history ? &history->Core() : nullptr);
  if (change == TileChange::kNone) return;
  // Whatever the status bar said belonged to the maps before.
  if (view) {
    const std::string_view idle = LoadResourceString(AFX_IDS_IDLEMESSAGE);
    view->SetStatusText(QString::fromLatin1(idle.data(), static_cast<qsizetype>(idle.size())));
  }
  if (change == TileChange::kMapChanged) {
    update();
    RequestBuild(BuildRequest::kRelayout);
  } else if (change == TileChange::kCurrentMap) {
    update();
    // The markers belong to the current map.
    renderer->markers.Clear();
    RequestBuild(BuildRequest::kRecompose);
  }
}

void CPropertyPanel::SelectInEditBar(int position, int length) {
  if (!IsPageShown(2)) TogglePage(2);
  QTextCursor cursor = editBar->textCursor();
  const int end = editBar->document()->characterCount() - 1;
  cursor.setPosition(std::clamp(position, 0, std::max(end, 0)));
  cursor.setPosition(std::clamp(position + length, 0, std::max(end, 0)), QTextCursor::KeepAnchor);
  editBar->setTextCursor(cursor);
  editBar->setFocus();
}
