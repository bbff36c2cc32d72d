#pragma once
// The modal moments of the program (message boxes, file dialogs, modal dialogs) behind one
// seam, so that tests can answer them without a person.
#include <QString>

class QDialog;
class QWidget;

class CPrompts {
 public:
  virtual ~CPrompts();

  // A message box with the program's title, the text and an OK button; detail, when given, is
  // the box's detailed text (what went wrong, beside the program's own words).
  virtual void MessageBox(QWidget* parent, const QString& text, const QString& detail = QString());
  // The chosen file name, or empty on Cancel. filter in the "Name (*.ext);;..." form; the dialog
  // starts in directory (when given) and with *selectedFilter chosen, and hands back the filter
  // the user chose there.
  virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                               const QString& defaultSuffix, QString* selectedFilter = nullptr,
                               const QString& directory = QString());
  virtual QString OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                               const QString& defaultSuffix, const QString& directory = QString());
  // "Save changes?" with Save, Discard and Cancel; the button chosen (QMessageBox's values).
  virtual int AskSaveChanges(QWidget* parent);
  // Runs the dialog modally; its result code (QDialog::Accepted on OK).
  virtual int RunDialog(QDialog& dialog);
};
