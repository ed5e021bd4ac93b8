/*
 * Builds the backup and restore dialog in code with fixed geometry and connects each control's
 * signal to a handler. The constructor first fills every empty hook in the settings with a
 * default, so the handlers call them without checks, and then FormCreate loads the stored values.
 * Each handler that writes the settings file or starts a run goes through Guarded, which turns a
 * thrown std::exception into an error report and keeps the dialog open. Hour and minute are saved
 * from eventFilter when either field loses the focus, and each backup or restore runs inside its
 * own Tw_buk window.
 */
#include "backup/forms/Tw_bf.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include "backup/forms/Tw_bflj.h"
#include "backup/forms/Tw_buk.h"

namespace ss::backup {
namespace {

constexpr int kClientWidth = 420;
constexpr int kClientHeight = 266;
constexpr int kEditFontPx = 15;
constexpr int kLabelFontPx = 13;
// Background of the automatic-backup box: 0xF6F6F6, light grey.
constexpr QRgb kCheckBoxColour = 0xF6F6F6;
constexpr const char* kHelpPage = "help/bfff.htm";

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Tw_bf::Tw_bf(TBackupDialogSettings settings, QWidget* parent) : Tw_baseform(parent), FSettings(std::move(settings)) {
  // RunnerSettings is called again at FormCreate and at every run, so this default builds a fresh
  // runner configuration from the program folder each time and leaves every other runner field at
  // its default.
  if (!FSettings.RunnerSettings) {
    FSettings.RunnerSettings = [folder = FSettings.ProgramFolder] {
      TBackupRunnerSettings runner;
      runner.ProgramFolder = folder;
      return runner;
    };
  }
  // The struct already has a default here; this covers a caller that passed a null pointer,
  // because Guarded dereferences ErrorReport without checking it.
  if (!FSettings.ErrorReport) FSettings.ErrorReport = std::make_shared<sys::TStderrOperatorNotice>();
  if (!FSettings.ShowInformation) {
    FSettings.ShowInformation = [](QWidget* owner, const QString& text, const QString& caption) {
      QMessageBox::information(owner, caption, text, QMessageBox::Ok);
    };
  }
  if (!FSettings.OpenHelp)
    FSettings.OpenHelp = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  CreateControls();
  FormCreate();
}

Tw_bf::~Tw_bf() = default;  // FormDestroy: the access object goes with the dialog

void Tw_bf::CreateControls() {
  setWindowTitle(QStringLiteral("备份与恢复"));
  SetClientSize(kClientWidth, kClientHeight);
  const QFont labelFont = SongTi(kLabelFontPx);
  const QFont editFont = SongTi(kEditFontPx);
  auto label = [&](QWidget* parent, const char* name, const QString& text, int left, int top) {
    auto* control = new QLabel(text, parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setFont(labelFont);
    control->move(left, top);
    control->adjustSize();
    return control;
  };
  auto edit = [&](QWidget* parent, const char* name, const QRect& place) {
    auto* control = new QLineEdit(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setFont(editFont);
    control->setGeometry(place);
    return control;
  };
  auto button = [&](QWidget* parent, const char* name, const QString& text, const QRect& place) {
    auto* control = new QPushButton(text, parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setFont(labelFont);
    control->setGeometry(place);
    // With auto-default off, no button claims the Enter key, which Tw_baseform uses to move the
    // focus.
    control->setAutoDefault(false);
    return control;
  };

  Label8 = label(this, "Label8", QStringLiteral("备份路径:"), 9, 10);
  fedt_bflj = edit(this, "fedt_bflj", QRect(9, 29, 220, 23));
  PickFolderButton = new QToolButton(this);
  PickFolderButton->setObjectName(QStringLiteral("PickFolderButton"));
  PickFolderButton->setGeometry(230, 29, 22, 22);
  PickFolderButton->setAutoRaise(true);
  PickFolderButton->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  PickFolderButton->setToolTip(QStringLiteral("设置路径"));
  SaveFolderButton = new QToolButton(this);
  SaveFolderButton->setObjectName(QStringLiteral("SaveFolderButton"));
  SaveFolderButton->setGeometry(256, 29, 22, 22);
  SaveFolderButton->setAutoRaise(true);
  SaveFolderButton->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
  SaveFolderButton->setToolTip(QStringLiteral("保存路径"));

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setGeometry(10, 64, 289, 193);
  PageControl1->setFont(labelFont);
  // The pages are created without a parent; addTab reparents them into the tab widget, which then
  // owns them.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet1, QStringLiteral("备份"));
  PageControl1->addTab(TabSheet2, QStringLiteral("恢复"));
  PageControl1->setCurrentIndex(0);

  fcb_bf = new QCheckBox(QStringLiteral("自动备份"), TabSheet1);
  fcb_bf->setObjectName(QStringLiteral("fcb_bf"));
  fcb_bf->setFont(labelFont);
  fcb_bf->setGeometry(27, 30, 86, 17);
  fcb_bf->setChecked(true);
  // Auto-fill makes the box paint its palette's Window colour; without it the grey set below would
  // not show.
  fcb_bf->setAutoFillBackground(true);
  QPalette palette = fcb_bf->palette();
  palette.setColor(QPalette::Window, QColor(kCheckBoxColour));
  fcb_bf->setPalette(palette);
  Label1 = label(TabSheet1, "Label1", QStringLiteral("备份时间:"), 40, 66);
  edt_h = edit(TabSheet1, "edt_h", QRect(100, 61, 44, 23));
  // These values show only until FormCreate replaces them with the stored hour and minute, which
  // may be empty.
  edt_h->setText(QStringLiteral("18"));
  Label2 = label(TabSheet1, "Label2", QStringLiteral("时"), 146, 66);
  edt_m = edit(TabSheet1, "edt_m", QRect(159, 61, 44, 23));
  edt_m->setText(QStringLiteral("10"));
  Label3 = label(TabSheet1, "Label3", QStringLiteral("分"), 206, 66);
  Button4 = button(TabSheet1, "Button4", QStringLiteral("手工备份"), QRect(105, 112, 71, 22));

  Label5 = label(TabSheet2, "Label5", QStringLiteral("恢复到日期:"), 33, 29);
  DateTimePicker1 = new QDateEdit(TabSheet2);
  DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
  DateTimePicker1->setGeometry(72, 54, 106, 21);
  DateTimePicker1->setCalendarPopup(true);
  DateTimePicker1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  Button5 = button(TabSheet2, "Button5", QStringLiteral("手工恢复"), QRect(105, 112, 71, 22));

  Button3 = button(this, "Button3", QStringLiteral("帮助"), QRect(324, 160, 71, 22));
  Button1 = button(this, "Button1", QStringLiteral("关闭"), QRect(324, 200, 71, 22));

  // Only the backup page's controls get an explicit tab order, and this order decides where Enter
  // moves the focus among them.
  setTabOrder(fcb_bf, edt_h);
  setTabOrder(edt_h, edt_m);
  setTabOrder(edt_m, Button4);

  connect(PickFolderButton, &QToolButton::clicked, this, &Tw_bf::PickFolderButtonClick);
  connect(SaveFolderButton, &QToolButton::clicked, this, &Tw_bf::SaveFolderButtonClick);
  connect(fcb_bf, &QCheckBox::clicked, this, &Tw_bf::fcb_bfClick);
  connect(Button4, &QPushButton::clicked, this, &Tw_bf::Button4Click);
  connect(Button5, &QPushButton::clicked, this, &Tw_bf::Button5Click);
  connect(Button3, &QPushButton::clicked, this, &Tw_bf::Button3Click);
  connect(Button1, &QPushButton::clicked, this, &Tw_bf::Button1Click);
}

// FormCreate must run after CreateControls because it fills those controls. FIni is created here
// and is used by every later save.
void Tw_bf::FormCreate() {
  DateTimePicker1->setDate(QDate::currentDate());
  FIni = std::make_unique<TBackupSettings>(FSettings.ProgramFolder);
  // An empty stored folder leaves the field empty, so the operator sees the placeholder set below.
  fedt_bflj->setText(FromUtf8(FIni->Folder()));
  edt_h->setText(FromUtf8(FIni->Hour()));
  edt_m->setText(FromUtf8(FIni->Minute()));
  // Where the backups go while no folder is stored. The database settings
  // may be unreadable: that is reported, and a backup would fail the same way.
  Guarded([this] { fedt_bflj->setPlaceholderText(FromUtf8(DefaultBackupFolder(FSettings.RunnerSettings()))); });
}

QString Tw_bf::DefaultFolderText() const { return fedt_bflj->placeholderText(); }

QString Tw_bf::HourText() const { return edt_h->text(); }
QString Tw_bf::MinuteText() const { return edt_m->text(); }

QString Tw_bf::HelpPagePath() const {
  QString folder = FromUtf8(FSettings.ProgramFolder);
  // A separator is added only when it is missing: "/opt/app" and "/opt/app/" both give
  // "/opt/app/help/bfff.htm".
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder + QLatin1String(kHelpPage);
}

template <class TBody>
void Tw_bf::Guarded(TBody&& body) {
  // Only std::exception is caught; any other thrown type leaves the handler.
  try {
    body();
  } catch (const std::exception& error) {
    FSettings.ErrorReport->ReportError(error.what());
  }
}

void Tw_bf::PickFolderButtonClick() {
  // The picker starts from the field's current text rather than the stored folder, so an unsaved
  // choice is kept.
  Tw_bflj picker(fedt_bflj->text(), this);
  picker.exec();
  // Whichever button closed it, a path in Edit1 is taken (not yet stored).
  if (!picker.Folder().isEmpty()) fedt_bflj->setText(picker.Folder());
}

void Tw_bf::SaveFolderButtonClick() {
  Guarded([this] {
    // toStdString gives UTF-8, the encoding TBackupSettings takes.
    FIni->WriteFolder(fedt_bflj->text().toStdString());
    // The confirmation appears only when the write did not raise, because a raise jumps straight
    // to Guarded's report.
    FSettings.ShowInformation(this, QStringLiteral("设置成功!"), QStringLiteral("提示"));
  });
}

void Tw_bf::fcb_bfClick() {
  // isChecked already holds the new state when clicked is emitted.
  Guarded([this] { FIni->WriteAutoBackup(fcb_bf->isChecked()); });
}

void Tw_bf::edt_hExit() {
  Guarded([this] { FIni->WriteHour(edt_h->text().toStdString()); });
}

void Tw_bf::edt_mExit() {
  Guarded([this] { FIni->WriteMinute(edt_m->text().toStdString()); });
}

template <class TRun>
void Tw_bf::RunWithProgress(TRun&& run) {
  Guarded([&] {
    // Each run gets a new progress window built from fresh runner settings. The window is
    // destroyed when this scope ends, after a raise as well, because Guarded's try encloses it.
    Tw_buk runner(FSettings.RunnerSettings(), this);
    runner.show();
    run(runner);
  });
}

void Tw_bf::Button4Click() {
  RunWithProgress([this](Tw_buk& runner) {
    const TBackupOutcome outcome = runner.RunBackup();
    // The note is written only after RunBackup has returned, so a failed backup logs nothing here
    // and goes to Guarded's report instead.
    if (FSettings.LogNote) FSettings.LogNote(BackupDoneNote(outcome));
  });
}

void Tw_bf::Button5Click() {
  // This gives two digits each for year, month and day, the yymmdd form that RunRestore expects.
  const std::string day = DateTimePicker1->date().toString(QStringLiteral("yyMMdd")).toStdString();
  // The lambda captures day by reference; it runs within this call, while day still exists.
  RunWithProgress([&](Tw_buk& runner) { runner.RunRestore(day); });
}

void Tw_bf::Button3Click() {
  const QString page = HelpPagePath();
  // A missing help page does nothing, and no message is shown.
  if (QFileInfo(page).isFile()) FSettings.OpenHelp(page);
}

void Tw_bf::Button1Click() { close(); }

bool Tw_bf::eventFilter(QObject* watched, QEvent* event) {
  // FocusOut for the fields reaches this filter because the base class installed the dialog as the
  // application's filter.
  if (event->type() == QEvent::FocusOut && (watched == edt_h || watched == edt_m)) {
    // Leaving the field for another control of the dialog, not the window
    // losing the focus as a whole.
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      if (watched == edt_h) edt_hExit();
      else edt_mExit();
    }
  }
  // Every event, whether or not it caused a save, still goes on to the base filter, which handles
  // Enter.
  return Tw_baseform::eventFilter(watched, event);
}

void ShowBackupDialog(const TBackupDialogSettings& settings, TBackupClock& clock, QWidget* parent) {
  Tw_bf dialog(settings, parent);
  dialog.exec();
  // This runs after exec has returned, so it takes the fields' final text whether or not it was
  // saved; a conversion error from SetBackupTime leaves this function.
  clock.SetBackupTime(dialog.HourText().toStdString(), dialog.MinuteText().toStdString());
}

void RunDailyBackupWindow(const TBackupRunnerSettings& settings, sys::IOperatorNotice& errors,
                          const std::function<void(const std::string&)>& logNote) {
  RunDailyBackup(
      [&] {
        // The window is built without a parent widget, because no dialog is open for the daily
        // backup.
        Tw_buk window(settings);
        window.show();
        // The window is destroyed when the lambda returns, before RunDailyBackup receives the
        // outcome.
        return window.RunBackup();
      },
      errors, logNote);
}

}  // namespace ss::backup
