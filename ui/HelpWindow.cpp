/*
 * Shows the built-in guide in a text browser and keeps one such window per parent, found again by
 * its object name.
 */
#include "ui/HelpWindow.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/TileApp.h"

CHelpWindow::CHelpWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("help");
  setWindowTitle("Quiltor Help");
  LoadProgramResources();
  browser = new QTextBrowser(this);
  // The guide and its links stay inside the program.
  browser->setOpenExternalLinks(false);
  browser->setSource(QUrl("qrc:/guide.html"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(browser);
  resize(640, 560);
}

CHelpWindow* ShowHelpWindow(QWidget* parent) {
  // Closing a dialog hides it, so a later call finds the same window, still on the page last read.
  auto* window = parent ? parent->findChild<CHelpWindow*>("help") : nullptr;
  if (!window) window = new CHelpWindow(parent);
  window->show();
  window->raise();
  window->activateWindow();
  return window;
}
