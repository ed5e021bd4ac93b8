/*
 * Runs one backup or restore on the calling thread behind a small progress window. The constructor
 * lays out the label, gauge and list, connects Timer1 to Timer1Timer, and makes the runner last,
 * handing it the window as its progress sink. The runner reports through SetProgress, which moves
 * the gauge. RunBackup and RunRestore both go through Run, which brackets the work with the timer
 * and hides the window however the work ends.
 */
#include "backup/forms/Tw_buk.h"

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>

#include "backup/BackupFolder.h"

namespace ss::backup {
namespace {

constexpr int kClientWidth = 346;
constexpr int kClientHeight = 79;
constexpr int kTickMs = 100;

}  // namespace

Tw_buk::Tw_buk(TBackupRunnerSettings settings, QWidget* parent) : Tw_baseform(parent) {
  setWindowTitle(QStringLiteral("进度"));
  SetClientSize(kClientWidth, kClientHeight);

  Label1 = new QLabel(QStringLiteral("正在备份.."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setFont(SongTi(13));
  Label1->setGeometry(16, 12, 200, 16);

  Gauge1 = new QProgressBar(this);
  Gauge1->setObjectName(QStringLiteral("Gauge1"));
  Gauge1->setGeometry(16, 36, 314, 24);
  Gauge1->setRange(0, kGaugeFull);
  Gauge1->setValue(0);
  Gauge1->setTextVisible(true);
  Gauge1->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: navy; }"));

  flb1 = new QListWidget(this);
  flb1->setObjectName(QStringLiteral("flb1"));
  flb1->setGeometry(16, kClientHeight + 8, 145, 97);  // below the client area: never seen

  Timer1.setInterval(kTickMs);
  Timer1.setSingleShot(false);
  connect(&Timer1, &QTimer::timeout, this, &Tw_buk::Timer1Timer);

  // Made after Gauge1, because SetProgress writes to the gauge and the runner may report as soon
  // as it exists.
  FRunner = std::make_unique<TBackupRunner>(std::move(settings), static_cast<IBackupProgress&>(*this));
}

void Tw_buk::Timer1Timer() {
  if (Gauge1->value() < kGaugeFull) Gauge1->setValue(Gauge1->value() + 1);
}

void Tw_buk::SetProgress(int position) {
  Gauge1->setValue(position);
  // The run holds the main thread: paint now, without handling other events.
  if (isVisible()) Gauge1->repaint();
}

template <class TRun>
auto Tw_buk::Run(TRun&& run) {
  Timer1.start();
  try {
    auto result = run();
    Timer1.stop();
    hide();
    return result;
  } catch (...) {
    // A failure stops the timer and hides the window just as a success does, and is then raised
    // again unchanged.
    Timer1.stop();
    hide();
    throw;
  }
}

TBackupOutcome Tw_buk::RunBackup() {
  return Run([this] {
    TBackupOutcome outcome = FRunner->RunBackup();
    // The list is refilled only when the backup returned; a backup that raised leaves it as it
    // was.
    flb1->clear();
    for (const TBackupFile& backup : ListBackups(FRunner->BackupFolder()))
      flb1->addItem(QString::fromStdString(backup.Name));
    return outcome;
  });
}

std::string Tw_buk::RunRestore(const std::string& day) {
  return Run([&] { return FRunner->RunRestore(day); });
}

}  // namespace ss::backup
