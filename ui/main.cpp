/*
 * Runs Qt's event loop if start-up succeeds, else exits with 1.
 */
#include <QApplication>

#include "ui/TileApp.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // Declared after the QApplication, so destroyed before it.
  CTileApp app;
  if (!app.InitInstance()) return 1;
  return application.exec();
}
