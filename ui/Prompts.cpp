#include "ui/Prompts.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

#include "ui/Resources.h"

CPrompts::~CPrompts() = default;

void CPrompts::MessageBox(QWidget* parent, const QString& text, const QString& detail) {
  std::string_view title = LoadResourceString(AFX_IDS_APP_TITLE);
  QMessageBox box(QMessageBox::Warning,
                  QString::fromLatin1(title.data(), static_cast<qsizetype>(title.size())), text,
                  QMessageBox::Ok, parent);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.exec();
}

static QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                             const QString& filter, const QString& defaultSuffix) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  dialog.setDefaultSuffix(defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return QString();
  QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

QString CPrompts::SaveFileName(QWidget* parent, const QString& title, const QString& filter,
                               const QString& defaultSuffix) {
  return RunFileDialog(parent, QFileDialog::AcceptSave, title, filter, defaultSuffix);
}

QString CPrompts::OpenFileName(QWidget* parent, const QString& title, const QString& filter,
                               const QString& defaultSuffix) {
  return RunFileDialog(parent, QFileDialog::AcceptOpen, title, filter, defaultSuffix);
}

int CPrompts::RunDialog(QDialog& dialog) { return dialog.exec(); }
