#pragma once
// What the desktop tests share: scripted answers to the program's modal moments, and waiting
// for the build thread.
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QString>
#include <QTemporaryDir>
#include <QTextEdit>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/Tile.h"
#include "formats/SaveFormats.h"
#include "ui/MainFrame.h"
#include "ui/Prompts.h"
#include "ui/PropertyPanel.h"
#include "ui/TileView.h"

// Answers every prompt from the script and records what was asked.
class CScriptedPrompts : public CPrompts {
 public:
  struct Script {
    std::vector<QString> messages;
    std::vector<QString> details;
    std::vector<QString> fileTitles;
    QString saveName;  // empty: Cancel
    QString openName;  // empty: Cancel
    std::vector<QString> filters;
    std::vector<QString> suffixes;
    std::function<int(QDialog&)> dialog;  // null: Cancel
    int dialogs = 0;
    std::vector<QString> directories;  // where the file dialogs started
    QString chosenFilter;              // empty: the filter the dialog was opened with
    std::vector<QString> offeredFilters;
    int saveChangesAnswer = QMessageBox::Cancel;
    int saveChangesAsked = 0;
  };

  explicit CScriptedPrompts(Script& script) : script(script) {}

  void MessageBox(QWidget*, const QString& text, const QString& detail) override {
    script.messages.push_back(text);
    script.details.push_back(detail);
  }
  QString SaveFileName(QWidget*, const QString& title, const QString& filter, const QString& suffix,
                       QString* selectedFilter, const QString& directory) override {
    script.fileTitles.push_back(title);
    script.filters.push_back(filter);
    script.suffixes.push_back(suffix);
    script.directories.push_back(directory);
    if (selectedFilter) {
      script.offeredFilters.push_back(*selectedFilter);
      if (!script.chosenFilter.isEmpty()) *selectedFilter = script.chosenFilter;
    }
    return script.saveName;
  }
  QString OpenFileName(QWidget*, const QString& title, const QString& filter, const QString& suffix,
                       const QString& directory) override {
    script.fileTitles.push_back(title);
    script.filters.push_back(filter);
    script.suffixes.push_back(suffix);
    script.directories.push_back(directory);
    return script.openName;
  }
  int AskSaveChanges(QWidget*) override {
    ++script.saveChangesAsked;
    return script.saveChangesAnswer;
  }
  int RunDialog(QDialog& dialog) override {
    ++script.dialogs;
    return script.dialog ? script.dialog(dialog) : static_cast<int>(QDialog::Rejected);
  }

 private:
  Script& script;
};

// Delivers queued events and waits until no build runs and none is about to start.
inline void Settle(CMainFrame& frame) {
  for (int round = 0; round < 100; ++round) {
    QCoreApplication::processEvents();
    frame.View()->WaitForBuild();
    QCoreApplication::processEvents();
    if (!frame.View()->IsBuilding()) {
      QCoreApplication::processEvents();
      if (!frame.View()->IsBuilding()) return;
    }
  }
}

// Types text into the edit bar as a user would.
inline void TypeIntoEditBar(CMainFrame& frame, const QString& text) {
  QWidget* control = frame.Panel()->FindControl(1048);
  if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
    plain->setPlainText(text);
  else if (auto* rich = qobject_cast<QTextEdit*>(control))
    rich->setPlainText(text);
  frame.Panel()->editChanged = true;
}

// A small frame, shown, with its first build done.
struct FrameFixture {
  CScriptedPrompts::Script script;
  CMainFrame frame;
  FrameFixture() {
    frame.SetPrompts(std::make_unique<CScriptedPrompts>(script));
    frame.resize(420, 340);
    frame.show();
    Settle(frame);
  }
  CTileRenderer& Renderer() { return frame.View()->Renderer(); }
  CTile* Current() { return Renderer().currentTile; }
};

// A file of the given bytes in dir; its path.
inline QString WriteFile(const QTemporaryDir& dir, const char* name, const std::string& bytes) {
  QString path = dir.filePath(name);
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(bytes.data(), static_cast<qint64>(bytes.size()));
  return path;
}

inline std::string ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll().toStdString();
}

// Internal text of a catalogue tile under another name.
inline std::string CatalogueTileText(int digits, int index, const char* name) {
  CTile tile;
  tile.Init();
  tile.CreateFromCatalogue(digits, index);
  tile.SetName(name);
  const std::optional<std::string> text = GetIfsText(tile, kFormatInternal);
  return text ? *text : std::string();
}
