// The tile properties window: the facts of the tile, computed off the window's thread, and the
// Copy button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextDocument>
#include <memory>
#include <thread>

#include "core/Tile.h"
#include "ui/TileProperties.h"

namespace {

std::unique_ptr<CTile> CatalogueTile(int digits, int index, const char* name) {
  auto tile = std::make_unique<CTile>();
  tile->Init();
  tile->CreateFromCatalogue(digits, index);
  tile->SetName(name);
  return tile;
}

// Waits for the worker; the limit only keeps a broken build from hanging the suite.
bool WaitForFacts(CTilePropertiesDlg& dialog) {
  QSignalSpy ready(&dialog, &CTilePropertiesDlg::factsReady);
  return dialog.Finished() || ready.wait(120000);
}

TEST(TileProperties, ShowsTheTwinDragonsFactsComputedOnAWorker) {
  auto tile = CatalogueTile(2, 0, "dragon");
  CTilePropertiesDlg dialog(nullptr, *tile);
  auto* copy = dialog.findChild<QPushButton*>("copy");
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy->isEnabled());  // nothing to copy yet
  // The window's copy is its own: the tile may change or go at once.
  tile->CreateFromCatalogue(3, 0);
  tile.reset();
  ASSERT_TRUE(WaitForFacts(dialog));
  EXPECT_NE(dialog.ComputedOn(), std::this_thread::get_id());
  const QString facts = dialog.FactsText();
  EXPECT_TRUE(facts.startsWith("Tile: dragon\n")) << facts.toStdString();
  EXPECT_TRUE(facts.contains("Growth polynomial of rho = 1/x: rho^3 - rho^2 - 2\n"));
  EXPECT_TRUE(facts.contains("Dimension (certified): 1.523627086202492106277683"));
  EXPECT_TRUE(facts.contains("Neighbours: vertex=0 edge=6\n"));
  EXPECT_TRUE(facts.contains("Connected: yes"));
  EXPECT_FALSE(facts.contains("Warning"));
  auto* view = dialog.findChild<QPlainTextEdit*>();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->toPlainText(), facts);
  // A table's rows stay rows however narrow the window: each line is one line on screen.
  dialog.show();
  dialog.resize(200, 300);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->document()->lineCount(), view->document()->blockCount());

  ASSERT_TRUE(copy->isEnabled());
  QApplication::clipboard()->setText("before");
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), facts);
}

TEST(TileProperties, ClosingWhileItComputesWaitsForTheWorker) {
  auto tile = CatalogueTile(12, 0, "twelve");
  for (int i = 0; i < 3; ++i) {
    auto dialog = std::make_unique<CTilePropertiesDlg>(nullptr, *tile);
    dialog.reset();  // joins the worker; its queued result goes with the window
  }
  QCoreApplication::processEvents();
  auto dialog = std::make_unique<CTilePropertiesDlg>(nullptr, *tile);
  ASSERT_TRUE(WaitForFacts(*dialog));
  EXPECT_TRUE(dialog->FactsText().contains("Tile: twelve\n"));
}

TEST(TileProperties, ATileWithoutLatticeSaysSo) {
  CTile tile;
  tile.Init();
  CTilePropertiesDlg dialog(nullptr, tile);
  ASSERT_TRUE(WaitForFacts(dialog));
  EXPECT_FALSE(dialog.FactsText().isEmpty());
  EXPECT_TRUE(dialog.findChild<QPushButton*>("copy")->isEnabled());
}

}  // namespace
