/*
 * Starts the program and answers About. InitInstance sets the application's identity first, then
 * creates the main frame, hooks its About callback and shows it. The icon helper registers the
 * compiled-in images before loading them, so callers need no set-up of their own.
 */
#include "ui/TileApp.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "QuiltorVersion.h"
#include "ui/MainFrame.h"
#include "ui/Prompts.h"
#include "ui/Resources.h"

namespace {

// Dialog units of the 8-point dialog font, in pixels.
QRect DialogRect(int x, int y, int w, int h) {
  // Integer arithmetic drops fractions: the About box's 235 by 55 units become 352 by 89 pixels.
  auto ux = [](int v) { return v * 3 / 2; };
  auto uy = [](int v) { return v * 13 / 8; };
  return QRect(ux(x), uy(y), ux(w), uy(h));
}

QString ResourceString(int id) {
  std::string_view s = LoadResourceString(id);
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// Stays outside the unnamed namespace because Q_INIT_RESOURCE declares an external function, which
// must be in the global namespace.
void LoadProgramResources() { Q_INIT_RESOURCE(quiltor); }

QIcon ProgramIcon() {
  LoadProgramResources();
  QIcon icon;
  for (const char* file : {":/quiltor16.png", ":/quiltor32.png", ":/quiltor48.png"})
    icon.addFile(QString::fromLatin1(file));
  return icon;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About Quiltor");
  setFixedSize(DialogRect(0, 0, 235, 55).size());
  auto* icon = new QLabel(this);
  icon->setObjectName("icon");
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  icon->setGeometry(DialogRect(11, 17, 20, 20));
  auto* text = new QLabel("Quiltor Version " QUILTOR_VERSION, this);
  text->setObjectName("version");
  text->setGeometry(DialogRect(40, 10, 119, 8));
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  ok->setGeometry(DialogRect(178, 7, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CTileApp::CTileApp() = default;

// Defined here, where CMainFrame is a complete type; the unique_ptr could not delete it from the
// header's forward declaration.
CTileApp::~CTileApp() = default;

bool CTileApp::InitInstance() {
  // The settings key the platform would keep the program's settings under; nothing is stored.
  QCoreApplication::setOrganizationName(ResourceString(IDS_TITLE));
  QCoreApplication::setApplicationName(ResourceString(IDS_TITLE));
  QCoreApplication::setApplicationVersion(QUILTOR_VERSION);
  QGuiApplication::setDesktopFileName("quiltor");
  QGuiApplication::setWindowIcon(ProgramIcon());

  mainFrame = std::make_unique<CMainFrame>();
  if (!mainFrame->IsCreated()) {
    // Leaves MainFrame() null after a failure, which OnAppAbout checks for.
    mainFrame.reset();
    return false;
  }
  // Capturing this is sound because the application owns the frame and cannot be copied.
  mainFrame->onAppAbout = [this] { OnAppAbout(); };
  mainFrame->setWindowIcon(ProgramIcon());
  mainFrame->show();
  return true;
}

void CTileApp::OnAppAbout() {
  if (!mainFrame) return;
  CAboutDlg dialog(mainFrame.get());
  mainFrame->Prompts().RunDialog(dialog);
}
