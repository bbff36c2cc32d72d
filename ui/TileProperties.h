#pragma once
// The tile properties window: the exact facts of a tile (growth polynomial, certified dimension,
// neighbours by kind, connectedness), computed on a worker thread from a private copy of the
// tile, with a Copy button that puts them on the clipboard as plain text.
#include <QDialog>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CTile;
class QPlainTextEdit;
class QPushButton;

class CTilePropertiesDlg : public QDialog {
  Q_OBJECT

 public:
  // Copies the tile at once (on the caller's thread); the window never reads it again.
  CTilePropertiesDlg(QWidget* parent, const CTile& tile);
  // Asks the worker to stop and waits for it.
  ~CTilePropertiesDlg() override;

  // The facts as plain text; empty while they are computed.
  QString FactsText() const { return facts; }
  bool Finished() const { return finished; }
  // The thread the facts were computed on (a worker, never the window's).
  std::thread::id ComputedOn() const { return computedOn; }
  void CopyFacts();

 signals:
  void factsReady();

 private:
  void ShowFacts(const std::string& text);
  // Takes what the worker left in pending (on the window's thread).
  void TakeFacts();

  QPlainTextEdit* view = nullptr;
  QPushButton* copyButton = nullptr;
  QString facts;
  bool finished = false;
  std::thread::id computedOn;
  std::atomic<bool> cancel{false};
  // The worker's result, handed over under the lock: the queued call carries nothing itself.
  std::mutex pendingLock;
  std::string pendingText;
  std::thread::id pendingThread;
  std::thread worker;
};

// Opens the window (modeless, deleted when closed) for the tile given.
void ShowTileProperties(QWidget* parent, const CTile& tile);
