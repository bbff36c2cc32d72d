// Start-up of the program and its About box.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

#include "core/Tile.h"
#include "document/TileDocument.h"
#include "ui/TileApp.h"
#include "ui_test_support.h"

// Checks the program from its start to its first finished picture, and its About box, through the
// real windows. A frame is put on screen at a small size, Settle lets pending work finish, and
// then title, document, renderer, menu, bars and panel are read back. Construction alone must not
// build a picture: the first paint asks for it, so the renderer's width is zero before the frame
// is shown and the view's width after Settle. Scripted prompts take the place of real dialogs, so
// that nothing waits for a user.
TEST(Startup, OneDefaultTileShownWithToolbarsStatusBarAndPanel) {
  CTileApp app;
  ASSERT_TRUE(app.InitInstance());
  CMainFrame* frame = app.MainFrame();
  ASSERT_NE(frame, nullptr);
  CScriptedPrompts::Script script;
  frame->SetPrompts(std::make_unique<CScriptedPrompts>(script));
  frame->resize(360, 300);
  Settle(*frame);

  // The current tile's name, Qt's modified mark and the program's title.
  EXPECT_EQ(frame->windowTitle(), "default[*] - Quiltor");
  EXPECT_FALSE(frame->isWindowModified());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_FALSE(frame->windowIcon().isNull());
  EXPECT_EQ(QCoreApplication::applicationVersion(), "1.0.0.1");

  // The document holds the one start-up tile; the renderer draws it and owns none.
  CTileDocument& document = frame->Document();
  ASSERT_NE(document.Current(), nullptr);
  EXPECT_EQ(document.Current(), document.First());
  EXPECT_EQ(document.First()->next, nullptr);
  EXPECT_STREQ(document.Current()->Name(), "default");
  CTileRenderer& renderer = frame->View()->Renderer();
  EXPECT_EQ(renderer.currentTile, document.Current());
  EXPECT_EQ(renderer.tiles, nullptr);

  QMenu* tiles = frame->TileMenu();
  ASSERT_NE(tiles, nullptr);
  // The tile items first; the Properties command follows them.
  ASSERT_EQ(tiles->actions().size(), 3);
  // The size check above is fatal because these lines index the list directly.
  EXPECT_EQ(tiles->actions()[2]->text(), "Properties...");
  EXPECT_EQ(tiles->actions()[0]->text(), "Default");
  EXPECT_EQ(tiles->actions()[0]->data().toInt(), 36000);

  EXPECT_TRUE(frame->FileToolBar()->isVisible());
  EXPECT_TRUE(frame->BuildToolBar()->isVisible());
  EXPECT_TRUE(frame->statusBar()->isVisible());
  EXPECT_EQ(frame->MessageText(), "Ready");
  EXPECT_TRUE(frame->Panel()->isVisible());
  EXPECT_EQ(frame->Panel()->windowTitle(), "Property");
  EXPECT_TRUE(frame->Panel()->IsPageShown(0));

  // The first paint found no picture and asked for one; it is drawn now.
  EXPECT_EQ(renderer.Width(), frame->View()->width());
  EXPECT_EQ(renderer.Height(), frame->View()->height());
  EXPECT_TRUE(renderer.imageReady);
  EXPECT_EQ(frame->View()->Raster().Width(), frame->View()->width());
}

TEST(Startup, NothingIsBuiltBeforeTheFirstPaint) {
  // A bare frame without CTileApp, so only the frame's own construction could have started a
  // build.
  CMainFrame frame;
  EXPECT_FALSE(frame.View()->IsBuilding());
  EXPECT_EQ(frame.View()->Renderer().Width(), 0);
  EXPECT_FALSE(frame.View()->Renderer().imageReady);
  frame.resize(300, 240);
  frame.show();
  Settle(frame);
  EXPECT_EQ(frame.View()->Renderer().Width(), frame.View()->width());
  EXPECT_TRUE(frame.View()->Renderer().imageReady);
}

TEST(AboutBox, ShowsTheIconTheVersionTextAndOk) {
  CAboutDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "About Quiltor");
  QList<QLabel*> labels = dialog.findChildren<QLabel*>();
  QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
  ASSERT_EQ(labels.size(), 2);
  ASSERT_EQ(buttons.size(), 1);
  int icons = 0;
  int texts = 0;
  for (QLabel* label : labels) {
    // The labels are told apart by their pixmap, not by their position: the icon label must have
    // no text, the other carries the version.
    if (!label->pixmap().isNull()) {
      ++icons;
      EXPECT_TRUE(label->text().isEmpty());
    } else {
      ++texts;
      EXPECT_EQ(label->text(), "Quiltor Version 1.0.0.1");
    }
  }
  EXPECT_EQ(icons, 1);
  EXPECT_EQ(texts, 1);
  EXPECT_EQ(buttons[0]->text(), "OK");
  EXPECT_TRUE(buttons[0]->isDefault());
  // The dialog is not run with exec(); QDialog stores its result on accept all the same, so the
  // click alone shows that OK accepts.
  buttons[0]->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(AboutBox, AboutCommandRunsItModally) {
  CTileApp app;
  ASSERT_TRUE(app.InitInstance());
  CScriptedPrompts::Script script;
  QString shown;
  // Called in place of a modal run, so the command returns at once; the class name tells which
  // dialog was asked for.
  script.dialog = [&shown](QDialog& dialog) {
    shown = dialog.metaObject()->className();
    return static_cast<int>(QDialog::Accepted);
  };
  app.MainFrame()->SetPrompts(std::make_unique<CScriptedPrompts>(script));
  Settle(*app.MainFrame());
  app.MainFrame()->OnCommand(57664);
  EXPECT_EQ(script.dialogs, 1);
  EXPECT_EQ(shown, "CAboutDlg");
}
