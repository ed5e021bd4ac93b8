// Tw_buk: the progress window "进度" of one backup or restore run: the text
// "正在备份.." (for a restore too), a navy gauge that follows the engine's
// report, and the runner (TBackupRunner) that does the work.
//
// Its creator shows it, calls RunBackup or RunRestore once and destroys it;
// the run blocks the calling (main) thread and the window repaints the
// gauge as the work goes on. Both raise the run's failure; the window is
// hidden at the end of every run, failed or not.
#pragma once

#include <QTimer>

#include <memory>

#include "backup/BackupRunner.h"
#include "backup/forms/Tw_baseform.h"

class QLabel;
class QListWidget;
class QProgressBar;

namespace ss::backup {

class Tw_buk final : public Tw_baseform, private IBackupProgress {
 public:
  explicit Tw_buk(TBackupRunnerSettings settings, QWidget* parent = nullptr);

  const TBackupRunner& Runner() const { return *FRunner; }
  // What the backup did / the full path of the backup file read.
  TBackupOutcome RunBackup();
  std::string RunRestore(const std::string& day);

  // The progress tick (Timer1, every 100 ms while a run is on): one step.
  void Timer1Timer();

  QLabel* Label1 = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QListWidget* flb1 = nullptr;  // below the visible area; lists the folder's backups after a backup
  QTimer Timer1;

 private:
  void SetProgress(int position) override;
  template <class TRun>
  auto Run(TRun&& run);

  std::unique_ptr<TBackupRunner> FRunner;  // made once the gauge exists
};

}  // namespace ss::backup
