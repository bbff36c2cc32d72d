#pragma once
// The application object: starts the program, owns the main frame, answers About.
#include <QDialog>
#include <memory>

class CMainFrame;
class QIcon;

// The About box (dialog 100): the icon, the version text and OK.
class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

class CTileApp {
 public:
  CTileApp();
  ~CTileApp();
  CTileApp(const CTileApp&) = delete;
  CTileApp& operator=(const CTileApp&) = delete;

  // Creates and shows the main frame; false when it could not be made.
  bool InitInstance();
  // Command 57664: the About box, modally.
  void OnAppAbout();

  CMainFrame* MainFrame() const { return mainFrame.get(); }

 private:
  std::unique_ptr<CMainFrame> mainFrame;
};

// Icon 128 in its 16, 32 and 48 pixel images.
QIcon ProgramIcon();
// Registers the program's images and cursor (compiled into a static library, so they are not
// registered by themselves). Repeated calls do nothing more.
void LoadProgramResources();
