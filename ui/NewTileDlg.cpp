#include "ui/NewTileDlg.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QValidator>
#include <algorithm>
#include <climits>

#include "core/CandidateText.h"
#include "ui/DialogUnits.h"

namespace {

// The group list's entries show their expansion beside the code, so that entries of one group
// code can be told apart; the closed box keeps the code alone.
constexpr int kExpansionRole = Qt::UserRole + 1;

QString EntryText(const QString& code, const QString& expansion) {
  return expansion.isEmpty() ? code : code.trimmed() + "  " + expansion;
}

class CEntryDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->text =
        EntryText(index.data(Qt::DisplayRole).toString(), index.data(kExpansionRole).toString());
  }
};

constexpr int kFewestDigits = 2;
constexpr int kMostDigits = 25;

QString Latin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Keeps the name field to names that a saved file gives back.
class CTileNameValidator : public QValidator {
 public:
  explicit CTileNameValidator(QObject* parent) : QValidator(parent) {}
  State validate(QString& input, int&) const override {
    return CNewTileDlg::IsValidTileName(input) ? Acceptable : Invalid;
  }
};

}  // namespace

CNewTileDlg::CNewTileDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("New");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const CDialogUnits units(fontMetrics());
  setFixedSize(units.X(191), units.Y(81));

  auto* digitsLabel = new QLabel("Digits", this);
  units.PlaceText(digitsLabel, 7, 15, 18, 8);
  digitsBox = new QComboBox(this);
  digitsBox->setObjectName(QString::number(IDC_NEW_DIGITS));
  units.Place(digitsBox, 31, 14, 27, 12);
  digitsBox->setMinimumWidth(digitsBox->width());

  auto* groupLabel = new QLabel("Group", this);
  units.PlaceText(groupLabel, 7, 33, 20, 8);
  groupBox = new QComboBox(this);
  groupBox->setObjectName(QString::number(IDC_NEW_GROUP));
  groupBox->setItemDelegate(new CEntryDelegate(groupBox));
  groupBox->setToolTip(
      "The entry's group code (S, A or J, the group's order, + with reflections) "
      "and its expansion matrix a,b,c,d");
  units.Place(groupBox, 31, 31, 33, 12);

  description = new QLabel("Static", this);
  description->setObjectName(QString::number(IDC_NEW_DESCRIPTION));
  description->setTextFormat(Qt::PlainText);
  description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  description->setWordWrap(true);
  units.Place(description, 70, 14, 107, 37);
  // Room for the longest lines a description has, where the font needs more than the template.
  const QFontMetrics metrics = description->fontMetrics();
  int needed = description->width();
  for (const char* line : {"Tile: self-similar with 25 digits", "Char. polynomial: x^2-10*x+25",
                           "Symmetry group: 12 elements"})
    needed = std::max(needed, metrics.horizontalAdvance(QString::fromLatin1(line)) + 2);
  if (needed > description->width()) {
    description->resize(needed, description->height());
    setFixedSize(std::max(width(), description->x() + needed + units.X(14)), height());
  }

  // The name the new tile gets.
  auto* nameLabel = new QLabel("Name", this);
  units.PlaceText(nameLabel, 7, 62, 20, 8);
  nameEdit = new QLineEdit(this);
  nameEdit->setObjectName(QString::number(IDC_NEW_NAME));
  nameEdit->setMaxLength(kTileNameLength);
  nameEdit->setValidator(new CTileNameValidator(nameEdit));
  units.Place(nameEdit, 31, 60, 40, 14);

  okButton = new QPushButton("OK", this);
  okButton->setObjectName("1");
  okButton->setDefault(true);
  units.Place(okButton, 76, 60, 50, 14);
  auto* cancelButton = new QPushButton("Cancel", this);
  cancelButton->setObjectName("2");
  cancelButton->setAutoDefault(false);
  units.Place(cancelButton, 134, 60, 50, 14);

  // The list heights of the templates' drop-downs: 61 and 60 units with the box itself.
  digitsBox->setMaxVisibleItems(
      qMax(1, (units.Y(61) - digitsBox->height()) / qMax(1, fontMetrics().height())));
  groupBox->setMaxVisibleItems(
      qMax(1, (units.Y(60) - groupBox->height()) / qMax(1, fontMetrics().height())));

  connect(digitsBox, &QComboBox::currentIndexChanged, this, [this] { OnDigitsChanged(); });
  connect(groupBox, &QComboBox::currentIndexChanged, this, [this] { OnGroupChanged(); });
  connect(okButton, &QPushButton::clicked, this, &CNewTileDlg::accept);
  connect(cancelButton, &QPushButton::clicked, this, &CNewTileDlg::reject);
}

CNewTileDlg::~CNewTileDlg() = default;

bool CNewTileDlg::IsValidTileName(const QString& name) {
  if (name.size() > kTileNameLength) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    if (c < 0x20 || c == 0x7F || c > 0xFF) return false;
    if (c == '{' || c == '}' || c == ';') return false;
    if (i > 0 && (c == '/' || c == '-') && name[i - 1].unicode() == c) return false;
  }
  return true;
}

void CNewTileDlg::OnInitDialog() {
  {
    // Filling and selecting are the program's own doing, not the user's choice.
    const QSignalBlocker blockDigits(digitsBox);
    digitsBox->clear();
    for (int n = kFewestDigits; n <= kMostDigits; ++n) digitsBox->addItem(QString::number(n));
    // A count the list does not hold leaves it without a selection.
    const bool listed = digitCount >= kFewestDigits && digitCount <= kMostDigits;
    digitsBox->setCurrentIndex(listed ? digitCount - kFewestDigits : -1);
  }
  {
    const QSignalBlocker blockName(nameEdit);
    const QString name = Latin1(tileName);
    nameEdit->setText(IsValidTileName(name) ? name : QString());
  }
  // Marks the index as the caller's preset for the first OnDigitsChanged.
  candidateIndex = candidateIndex > INT_MIN ? -candidateIndex : 0;
  presetPending = true;
  OnDigitsChanged();
}

void CNewTileDlg::OnDigitsChanged() {
  bool isNumber = false;
  const int read = digitsBox->currentText().toInt(&isNumber);
  digitCount = isNumber ? read : 0;
  if (!catalogue.Build(digitCount)) {
    // A refused count has no entries; none of an earlier count may stay on offer.
    catalogue.count = 0;
    catalogue.similarCount = 0;
  }

  {
    const QSignalBlocker blockGroup(groupBox);
    groupBox->clear();
    for (int i = 0; i < catalogue.count && i < kCatalogueCapacity; ++i) {
      groupBox->addItem(Latin1(CandidateGroupText(catalogue.entries[i])));
      groupBox->setItemData(i, Latin1(CandidateExpansionText(catalogue.entries[i])),
                            kExpansionRole);
    }
    // Wide enough for the longest entry with its expansion.
    int widest = 0;
    for (int i = 0; i < groupBox->count(); ++i) {
      const QString shown = GroupEntryText(i);
      widest = std::max(widest, groupBox->fontMetrics().horizontalAdvance(shown));
    }
    groupBox->view()->setMinimumWidth(widest + 4 * groupBox->fontMetrics().averageCharWidth());

    int chosen = LargestGroupIndex(catalogue);
    // A preset that names no entry gives way to the largest group.
    // Only the first build after opening honours it: an index of -1 (no entry) is no preset.
    const bool preset = presetPending && candidateIndex < 0;
    presetPending = false;
    if (preset && candidateIndex > -catalogue.count) chosen = -candidateIndex;
    candidateIndex = chosen;
    groupBox->setCurrentIndex(chosen);
  }
  OnGroupChanged();
}

QString CNewTileDlg::GroupEntryText(int i) const {
  if (i < 0 || i >= groupBox->count()) return QString();
  return EntryText(groupBox->itemText(i), groupBox->itemData(i, kExpansionRole).toString());
}

void CNewTileDlg::OnGroupChanged() {
  candidateIndex = groupBox->currentIndex();
  // Without an entry there is nothing to describe and nothing to create.
  ShowDescription(CandidateDescription(catalogue, candidateIndex, digitCount));
  okButton->setEnabled(candidateIndex >= 0 && candidateIndex < catalogue.count);
}

void CNewTileDlg::ShowDescription(const std::string& text) {
  descriptionText = text;
  QString shown = Latin1(text);
  shown.replace("\r\n", "\n");
  description->setText(shown);
}

int CNewTileDlg::exec() { return QDialog::exec(); }

void CNewTileDlg::accept() {
  const QString name = nameEdit->text().trimmed();
  // An empty field keeps the name the caller gave.
  if (!name.isEmpty() && IsValidTileName(name)) tileName = name.toLatin1().toStdString();
  QDialog::accept();
}

void CNewTileDlg::showEvent(QShowEvent* e) {
  // Each opening starts from the caller's inputs, before the dialog appears.
  if (!e->spontaneous()) OnInitDialog();
  QDialog::showEvent(e);
}
