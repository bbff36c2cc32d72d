#pragma once
// Help > Quiltor Help: the user guide shipped inside the program, in a window of its own.
#include <QDialog>

class QTextBrowser;

class CHelpWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CHelpWindow(QWidget* parent = nullptr);
  QTextBrowser* Browser() const { return browser; }

 private:
  QTextBrowser* browser = nullptr;
};

// Shows the parent's help window, making it the first time; returns it.
CHelpWindow* ShowHelpWindow(QWidget* parent);
