// Tw_bflj: the folder picker "设置路径....." of the backup dialog. The
// mounted file systems stand in for drives (dcb_1); the directory list
// (dlb_1) shows the way from the file system's root to the current folder
// and the folders inside it, and a double click on one moves there; the
// file list (flb_1) shows the current folder's files for orientation.
// Edit1 always holds the current folder (a full path; only a root ends
// with "/") and may also be typed into. "确定[&Y]" and "取消[&X]" close it.
//
// Main (GUI) thread only. Enter moves the focus as in the base dialog.
#pragma once

#include <QDialog>
#include <QString>

class QComboBox;
class QGroupBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ss::backup {

class Tw_bflj final : public QDialog {
 public:
  // Starts in startFolder when it is a folder, else in the working folder.
  explicit Tw_bflj(const QString& startFolder = {}, QWidget* parent = nullptr);
  ~Tw_bflj() override;

  // The chosen path: Edit1's text.
  QString Folder() const;
  QString Directory() const { return FDirectory; }
  // Moves the directory list to folder (what choosing it does).
  void SetDirectory(const QString& folder);

  // Handlers.
  void FormShow();
  void dcb_1Change();
  void dlb_1Change(const QString& folder);

  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QComboBox* dcb_1 = nullptr;
  QListWidget* dlb_1 = nullptr;
  QListWidget* flb_1 = nullptr;
  QPushButton* btb_OK = nullptr;
  QPushButton* btb_exit = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillDrives();
  void FillLists();

  QString FDirectory;
};

}  // namespace ss::backup
