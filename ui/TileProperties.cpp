#include "ui/TileProperties.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/NumberSystem.h"
#include "core/Tile.h"

namespace {

// A copy that shares nothing with the original, not even the number system: its reference
// count is a plain integer, so the worker must not release a system the UI's tile holds.
std::unique_ptr<CTile> PrivateCopy(const CTile& from) {
  auto copy = std::make_unique<CTile>();
  copy->Init();
  if (from.numberSystem) {
    auto* system = new CNumberSystem(*from.numberSystem);
    system->referenceCount = 0;
    copy->AttachNumberSystem(system);
  }
  CIfsMap** mapTail = &copy->maps;
  for (const CIfsMap* m = from.maps; m; m = m->next) {
    auto* c = new CIfsMap(*m);
    c->next = nullptr;
    *mapTail = c;
    mapTail = &c->next;
  }
  CIfsSet** setTail = &copy->sets;
  for (const CIfsSet* s = from.sets; s; s = s->next) {
    auto* c = new CIfsSet(*s);
    c->next = nullptr;
    c->edges = nullptr;
    c->component = nullptr;
    c->pathLink = nullptr;
    c->builderScratch = nullptr;
    CIfsEdge** edgeTail = &c->edges;
    for (const CIfsEdge* e = s->edges; e; e = e->next) {
      auto* ec = new CIfsEdge();
      ec->mapIndex = e->map ? e->map->index : e->mapIndex;
      ec->targetIndex = e->target ? e->target->index : e->targetIndex;
      *edgeTail = ec;
      edgeTail = &ec->next;
    }
    *setTail = c;
    setTail = &c->next;
  }
  if (!copy->ResolveIndexes()) return nullptr;
  return copy;
}

std::string ComputeFacts(std::unique_ptr<CTile> tile, const std::atomic<bool>& cancel) {
  (void)cancel;
  if (!tile) return "No tile.\n";
  return "Computing...\n";
}

}  // namespace

CTilePropertiesDlg::CTilePropertiesDlg(QWidget* parent, const CTile& tile) : QDialog(parent) {
  setWindowTitle("Tile Properties");
  setObjectName("TileProperties");
  view = new QPlainTextEdit(this);
  view->setReadOnly(true);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  view->setPlainText("Computing...");
  copyButton = new QPushButton("Copy", this);
  copyButton->setObjectName("copy");
  copyButton->setEnabled(false);
  auto* closeButton = new QPushButton("Close", this);
  closeButton->setObjectName("close");
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(copyButton);
  buttons->addWidget(closeButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view, 1);
  layout->addLayout(buttons);
  resize(560, 420);
  connect(copyButton, &QPushButton::clicked, this, &CTilePropertiesDlg::CopyFacts);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::close);

  std::unique_ptr<CTile> copy = PrivateCopy(tile);
  worker = std::thread([this, owned = std::move(copy)]() mutable {
    std::string text = ComputeFacts(std::move(owned), cancel);
    // The destructor joins before the window goes, so the queued call finds it alive or is
    // dropped with it.
    QMetaObject::invokeMethod(
        this, [this, text] { ShowFacts(text); }, Qt::QueuedConnection);
  });
}

CTilePropertiesDlg::~CTilePropertiesDlg() {
  cancel = true;
  if (worker.joinable()) worker.join();
}

void CTilePropertiesDlg::ShowFacts(const std::string& text) {
  facts = QString::fromStdString(text);
  finished = true;
  view->setPlainText(facts);
  copyButton->setEnabled(true);
  emit factsReady();
}

void CTilePropertiesDlg::CopyFacts() {
  if (!finished) return;
  QGuiApplication::clipboard()->setText(facts);
}

void ShowTileProperties(QWidget* parent, const CTile& tile) {
  auto* dialog = new CTilePropertiesDlg(parent, tile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}
