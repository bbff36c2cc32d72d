#include "ui/PropertyPanel.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

CPropertyPanel::CPropertyPanel(CTileView* view, QWidget* parent) : QDialog(parent), view(view) {
  setWindowTitle("Property");
  setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  editBar = new QPlainTextEdit(this);
  editBar->setObjectName("1048");
  editBar->hide();
  connect(editBar, &QPlainTextEdit::textChanged, this, [this] { editChanged = true; });
}

CPropertyPanel::~CPropertyPanel() = default;

void CPropertyPanel::SetRenderer(CTileRenderer* r) { renderer = r; }

void CPropertyPanel::ShowPage(int index) {
  if (index == currentPage) return;
  currentPage = index;
  editBar->setVisible(index == 2);
}

bool CPropertyPanel::IsPageShown(int index) const { return index == currentPage && isVisible(); }

void CPropertyPanel::TogglePage(int index) {
  if (IsPageShown(index)) {
    hide();
    return;
  }
  ShowPage(index);
  show();
}

QWidget* CPropertyPanel::FindControl(int id) const {
  if (id == 1048) return editBar;
  return nullptr;
}

void CPropertyPanel::RefreshEditBar() {}

void CPropertyPanel::TileChanged() {
  RefreshEditBar();
  if (currentPage == 0) update();
}

std::string CPropertyPanel::EditBarText() const {
  return editBar->toPlainText().toLatin1().toStdString();
}
