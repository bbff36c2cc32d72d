#pragma once
// The floating "Property" tool window: rotations page, graphics options, edit bar, options.
#include <QDialog>
#include <QSlider>
#include <optional>
#include <string>
#include <vector>

#include "core/SaveFormat.h"
#include "render/BuildRequest.h"

class CTileDocument;
class CTileHistory;
class CTileRenderer;
struct CRenderSettings;
class CTileView;
class CTile;
struct CIfsMap;
class QComboBox;
class QPlainTextEdit;
class QPoint;
class QPushButton;
class QScrollBar;
class QWidget;

// Control identifiers of the pages (each control's object name is its number).
constexpr int IDC_SHIFT_LIST = 1004;
constexpr int IDC_SLIDER_B = 1005;
constexpr int IDC_SLIDER_C = 1006;
constexpr int IDC_DEFAULT = 1007;
constexpr int IDC_FLAT = 1008;
constexpr int IDC_DEPTH = 1009;
constexpr int IDC_QUALITY = 1010;
constexpr int IDC_EDIT_BAR = 1048;
constexpr int IDC_DIVIDE = 1053;
constexpr int IDC_SAVE_FORMAT = 1054;
constexpr int IDC_PROPERTIES = 1055;

constexpr int kPageCount = 4;
// Divide is offered while the tile it leaves has at most this many maps.
constexpr int kDivideLimit = 16;

// Geometry of the rotation rows, in client pixels of the panel.
namespace RotationRows {
constexpr int kLeft = 7;
// The column headers, each element's name, fill the band between kHeaderTop and kTop.
constexpr int kHeaderTop = 4;
constexpr int kTop = 20;
constexpr int kWidth = 168;
constexpr int kRowHeight = 16;
constexpr int kMaxRows = 16;
constexpr int kMiddleLine = 91;
// The rows' scroll bar starts this far right of the rows.
constexpr int kScrollGap = 2;

// The first map shown: the rows follow the current map once the maps outgrow them.
int FirstShown(int mapCount, int currentPosition);
// Pixel width of one element's cell; 0 when there is no cell to draw.
int CellWidth(int groupSize);
// An element's name as the internal text writes it before a map's power: "1" for the identity,
// "s^k" for the k-th rotation, "s^k*r" for a reflected one; rotations: the group's rotations.
std::string ElementName(int element, int rotations);
// The header where the names do not fit: the power of s, primed for a reflected element.
std::string ShortElementName(int element, int rotations);
}  // namespace RotationRows

// A horizontal trackbar that tells the panel each time it paints, as the trackbars of the
// platform's dialogs do.
class CTrackBar : public QSlider {
  Q_OBJECT

 public:
  explicit CTrackBar(QWidget* parent = nullptr);

 signals:
  void customDraw();

 protected:
  void paintEvent(QPaintEvent* e) override;
};

class CPropertyPanel : public QDialog {
  Q_OBJECT

 public:
  // The view receives the build requests and tells whether a build runs.
  CPropertyPanel(CTileView* view, QWidget* parent = nullptr);
  ~CPropertyPanel() override;

  // Set by the frame during its creation; the controls then show its settings.
  void SetRenderer(CTileRenderer* renderer);
  // Edits of the tile made on the panel go into this history; null: none is kept.
  void SetHistory(CTileHistory* h) { history = h; }
  // The settings the panel changes go to the document (which lends them to the renderer);
  // null: to the renderer.
  void SetDocument(CTileDocument* d) { document = d; }
  // Shows the settings the renderer holds now (after they were changed elsewhere).
  void SyncControls() { InitControls(); }
  // Selects that range of the edit bar's text and shows the edit bar.
  void SelectInEditBar(int position, int length);

  // Page index -1 ... 3: 0 rotations, 1 graphics options, 2 edit bar, 3 options.
  void ShowPage(int index);
  bool IsPageShown(int index) const;
  void TogglePage(int index);
  // The window the panel shows in: the frame's dock when it is hosted there, else itself.
  QWidget* Host();
  int CurrentPage() const { return currentPage; }
  // The child window of a page; null outside 0 ... 3.
  QWidget* PageWindow(int index) const;

  // The first control with that id in the pages in page order, else in the panel itself.
  QWidget* FindControl(int id) const;

  // Rewrites the edit bar with the current tile's internal text (only while page 2 is shown).
  void RefreshEditBar();
  // RefreshEditBar, then redraws the rotations page when it is current.
  void TileChanged();

  // The edit bar's text (control 1048), 8-bit with "\r\n" line ends, as read back by Build.
  std::string EditBarText() const;

  // The rotation rows' scroll bar: shown while the maps outgrow the rows; its value is the first
  // map shown.
  QScrollBar* RowsScrollBar() const { return rowsScroll; }
  // The tooltip at that point of the rotations page; empty off its headers and rows.
  QString ToolTipAt(const QPoint& at) const;

  // Control handlers.
  void OnQualityChanged();
  void OnDepthChanged();
  void OnSaveFormatChanged();
  void OnSliderDraw(int id);
  void OnDefault();
  void OnFlat();
  void OnDivide();
  // The Options page's Properties button: the exact facts of the current tile.
  void OnProperties();

  // The user edited the edit bar since the program last wrote it.
  bool editChanged = false;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void moveEvent(QMoveEvent* e) override;

 private:
  void InitControls();
  void SyncSliders();
  // The sliders' tooltips tell the values they stand for.
  void ShowSliderValues();
  // The settings the controls stand for: those still waiting for a build to end, else the
  // renderer's.
  double WantedBrightness() const;
  double WantedContrast() const;
  // Writes B and C now, or once the running build has ended; then recomposes.
  void SetColours(double brightness, double contrast);
  // Writes what waited for the build; called when a build has ended.
  void ApplyPendingSettings();
  // Replaces the edit bar's text with the current tile's; false (nothing changed) without one.
  bool WriteEditBar();
  // A click at that point of the rotation rows: another element for a map, or another map.
  void PickRotation(CTile& tile, const QPoint& at);
  // Gives that map that element (or makes it current) and asks for the build that follows.
  void ApplyRotation(CTile& tile, CIfsMap& map, int element);
  // The first map the rows show: where the user scrolled, until the current map, the tile or its
  // map count changes; then FirstShown again.
  int FirstRow(const CTile& tile);
  // Range, value and visibility of the scroll bar for the rows last taken.
  void SyncRowsScroll();
  // What the rotation rows show, taken from the tile while no build works on it.
  void TakeRowsSnapshot();
  void RequestBuild(BuildRequest code);
  bool IsBuilding() const;
  CTile* CurrentTile() const;
  // The settings and save format changed: into the document, else the renderer.
  void UseSettings(const CRenderSettings& settings);
  void UseSaveFormat(SaveFormat format);
  // Keeps the rotations page's child 310 pixels below the top of the window frame.
  void PlaceRotationsChild();

  int currentPage = -1;
  QWidget* pages[kPageCount] = {};
  CTileView* view = nullptr;
  CTileRenderer* renderer = nullptr;
  CTileHistory* history = nullptr;
  CTileDocument* document = nullptr;
  QPlainTextEdit* editBar = nullptr;
  QComboBox* qualityBox = nullptr;
  QComboBox* depthBox = nullptr;
  QComboBox* saveFormatBox = nullptr;
  CTrackBar* sliderB = nullptr;
  CTrackBar* sliderC = nullptr;
  QScrollBar* rowsScroll = nullptr;
  // RefreshEditBar was asked for while a build ran; editChanged as it was then.
  bool refreshPending = false;
  bool editsBeforeRefresh = false;
  // Settings chosen while a build ran; the build thread reads them, so they wait for its end.
  std::optional<double> pendingBrightness;
  std::optional<double> pendingContrast;
  std::optional<int> pendingQuality;
  std::optional<int> pendingDepth;

  struct CRowCell {
    int element = 0;
    int index = 0;
    bool current = false;
  };
  // The rows as last taken from the current tile.
  struct CRowsSnapshot {
    bool hasTile = false;
    bool hasNumberSystem = false;
    int mapCount = 0;
    int groupSize = 0;
    int rotations = 0;
    int firstRow = 0;
    std::vector<CRowCell> rows;  // the maps shown, from the first row shown
  };
  CRowsSnapshot shownRows;
  // What FirstRow last followed: the rows stay where the user scrolled while these hold.
  const CTile* rowsTile = nullptr;
  const CIfsMap* rowsCurrent = nullptr;
  int rowsMapCount = -1;
  int rowsFirst = 0;
};
