/*
 * Shows the exact facts of a tile without holding up the window while they are computed. The
 * constructor builds the window and starts a worker, which leaves its text under the lock and
 * queues a call back to the window's thread. There the text is taken, shown and made available to
 * copy. Destroying the window cancels the worker and waits for it.
 */
#include "ui/TileProperties.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Tile.h"
#include "exact/ExactAnalysis.h"

namespace {

// Owns the copy, so it is freed on the worker when the analysis returns. The flag is passed on by
// address and must outlive the call.
std::string ComputeFacts(std::unique_ptr<CTile> tile, const std::atomic<bool>& cancel) {
  if (!tile) return "No tile.\n";
  CExactOptions options;
  options.cancel = &cancel;
  return ExactFactsText(AnalyseExact(*tile, options));
}

}  // namespace

CTilePropertiesDlg::CTilePropertiesDlg(QWidget* parent, const CTile& tile) : QDialog(parent) {
  setWindowTitle("Tile Properties");
  setObjectName("TileProperties");
  view = new QPlainTextEdit(this);
  view->setReadOnly(true);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The neighbour table is columns: a wrapped row reads as two rows.
  view->setLineWrapMode(QPlainTextEdit::NoWrap);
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

  // Only the structure is copied here; analysing it is the worker's.
  std::unique_ptr<CTile> copy = CopyTileAlone(tile, false);
  // Started last, when the widgets exist. The lambda is mutable because the copy is moved out of
  // it.
  worker = std::thread([this, owned = std::move(copy)]() mutable {
    std::string text = ComputeFacts(std::move(owned), cancel);
    {
      std::lock_guard<std::mutex> hold(pendingLock);
      pendingText = std::move(text);
      pendingThread = std::this_thread::get_id();
    }
    // The destructor joins before the window goes, so the queued call finds it alive or is
    // dropped with it.
    QMetaObject::invokeMethod(
        this, [this] { TakeFacts(); }, Qt::QueuedConnection);
  });
}

// The lock is released before ShowFacts, so slots of factsReady run without it.
void CTilePropertiesDlg::TakeFacts() {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(pendingLock);
    text = std::move(pendingText);
    computedOn = pendingThread;
  }
  ShowFacts(text);
}

CTilePropertiesDlg::~CTilePropertiesDlg() {
  // Set before the join, which would otherwise wait for the whole analysis. The join comes before
  // the members the worker uses are destroyed.
  cancel = true;
  if (worker.joinable()) worker.join();
}

void CTilePropertiesDlg::ShowFacts(const std::string& text) {
  facts = QString::fromStdString(text);
  // Set with the text before the signal, so that a slot already sees both.
  finished = true;
  view->setPlainText(facts);
  copyButton->setEnabled(true);
  emit factsReady();
}

void CTilePropertiesDlg::CopyFacts() {
  // The button is disabled until then, but this can also be called directly.
  if (!finished) return;
  QGuiApplication::clipboard()->setText(facts);
}

void ShowTileProperties(QWidget* parent, const CTile& tile) {
  auto* dialog = new CTilePropertiesDlg(parent, tile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
}
