/*
 * Runs the program's modal boxes and dialogs on Qt, each call blocking until the user answers.
 * Both file choosers share one static helper steered by the accept mode, and the message boxes
 * take their title from the string resources. Nothing is kept between calls, so the chosen filter
 * travels through the caller's pointer.
 */
#include "ui/Prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "ui/Resources.h"

CPrompts::~CPrompts() = default;

void CPrompts::MessageBox(QWidget* parent, const QString& text, const QString& detail) {
  std::string_view title = LoadResourceString(AFX_IDS_APP_TITLE);
  // The view carries its own length, so the title is converted by size and needs no terminating
  // null.
  QMessageBox box(QMessageBox::Warning,
                  QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size())), text,
                  QMessageBox::Ok, parent);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.exec();
}

static QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                             const QString& filter, const QString& defaultSuffix,
                             QString* selectedFilter, const QString& directory) {
  QFileDialog dialog(parent, title, directory, filter);
  if (selectedFilter && !selectedFilter->isEmpty()) dialog.selectNameFilter(*selectedFilter);
  dialog.setAcceptMode(mode);
  // Opening takes only a file that exists; saving must also take a name not yet on disk.
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  // Completes a name typed without an extension: with "png", "tile" comes back as "tile.png".
  dialog.setDefaultSuffix(defaultSuffix);
  // Cancel leaves before the filter is written back, so the caller's earlier choice survives.
  if (dialog.exec() != QDialog::Accepted) return QString();
  if (selectedFilter) *selectedFilter = dialog.selectedNameFilter();
  QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

QString CPrompts::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                               const QString& defaultSuffix, QString* selectedFilter,
                               const QString& directory) {
  return RunFileDialog(parent, QFileDialog::AcceptSave, title, filter, defaultSuffix,
                       selectedFilter, directory);
}

QString CPrompts::OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                               const QString& defaultSuffix, const QString& directory) {
  return RunFileDialog(parent, QFileDialog::AcceptOpen, title, filter, defaultSuffix, nullptr,
                       directory);
}

int CPrompts::AskSaveChanges(QWidget* parent) {
  std::string_view title = LoadResourceString(AFX_IDS_APP_TITLE);
  QMessageBox box(QMessageBox::Question,
                  QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size())),
                  "Save changes?", QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel,
                  parent);
  // Return saves; Escape or closing the box counts as Cancel, so neither discards changes.
  box.setDefaultButton(QMessageBox::Save);
  return box.exec();
}

int CPrompts::RunDialog(QDialog& dialog) { return dialog.exec(); }
