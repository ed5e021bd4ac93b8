/*
 * A folder picker made of a drive combo, a folder list and a file list. The combo holds the roots
 * of mounted volumes, the folder list shows the path from the root down to the current folder
 * followed by its subfolders, and the file list shows that folder's files. Every move, whether
 * from the combo or an activated folder item, goes through SetDirectory, which normalises the
 * path, selects the matching drive, refills both lists and copies the path into Edit1. The result
 * is whatever Edit1 holds when the dialog closes, read through Folder.
 */
#include "backup/forms/Tw_bflj.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStorageInfo>
#include <QStyle>

#include <algorithm>

#include "backup/forms/Tw_baseform.h"

namespace ss::backup {
namespace {

constexpr int kClientWidth = 381;
constexpr int kClientHeight = 270;
// Indent per level of the way to the current folder in dlb_1, in spaces.
constexpr int kIndent = 2;

// A folder's path as the picker shows it: absolute, no trailing "/" except
// for the root.
QString Normalised(const QString& folder) {
  // Relative parts are resolved and trailing slashes dropped: "/data/backup/../old/" becomes
  // "/data/old".
  QString path = QDir::cleanPath(QDir(folder).absolutePath());
  return path.isEmpty() ? QStringLiteral("/") : path;
}

}  // namespace

Tw_bflj::Tw_bflj(const QString& startFolder, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("设置路径....."));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setFixedSize(kClientWidth, kClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));

  GroupBox1 = new QGroupBox(QStringLiteral("路径:"), this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  GroupBox1->setGeometry(13, 4, 356, 53);
  Edit1 = new QLineEdit(GroupBox1);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(16, 24, 324, 21);

  dcb_1 = new QComboBox(this);
  dcb_1->setObjectName(QStringLiteral("dcb_1"));
  dcb_1->setGeometry(13, 62, 168, 19);
  dlb_1 = new QListWidget(this);
  dlb_1->setObjectName(QStringLiteral("dlb_1"));
  dlb_1->setGeometry(13, 86, 168, 121);
  flb_1 = new QListWidget(this);
  flb_1->setObjectName(QStringLiteral("flb_1"));
  flb_1->setGeometry(184, 62, 185, 145);

  btb_OK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("确定[&Y]"), this);
  btb_OK->setObjectName(QStringLiteral("btb_OK"));
  btb_OK->setGeometry(77, 222, 92, 24);
  btb_OK->setAutoDefault(false);
  btb_exit =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), QStringLiteral("取消[&X]"), this);
  btb_exit->setObjectName(QStringLiteral("btb_exit"));
  btb_exit->setGeometry(208, 222, 92, 24);
  btb_exit->setAutoDefault(false);

  // activated fires only on a user's choice, so setting the index in SetDirectory does not loop
  // back here.
  connect(dcb_1, &QComboBox::activated, this, [this](int) { dcb_1Change(); });
  connect(dlb_1, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { dlb_1Change(item->data(Qt::UserRole).toString()); });
  connect(btb_OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btb_exit, &QPushButton::clicked, this, &QDialog::reject);

  FillDrives();
  // A missing or empty start folder falls back to the working directory.
  const QString start = !startFolder.isEmpty() && QDir(startFolder).exists() ? startFolder : QDir::currentPath();
  SetDirectory(start);
  // This dialog derives from QDialog rather than Tw_baseform, so it installs its own
  // application-wide filter for Enter; the destructor removes it.
  qApp->installEventFilter(this);
}

Tw_bflj::~Tw_bflj() { qApp->removeEventFilter(this); }

QString Tw_bflj::Folder() const { return Edit1->text(); }

void Tw_bflj::FillDrives() {
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    if (volume.isValid() && volume.isReady()) roots << volume.rootPath();
  // Several mounts can report the same root, so duplicates are dropped and the rest are sorted to
  // keep the combo's order stable.
  roots.removeDuplicates();
  std::sort(roots.begin(), roots.end());
  // The root is both the shown text and the item data that SetDirectory looks up with findData.
  for (const QString& root : roots) dcb_1->addItem(QIcon(style()->standardIcon(QStyle::SP_DriveHDIcon)), root, root);
}

void Tw_bflj::SetDirectory(const QString& folder) {
  FDirectory = Normalised(folder);
  // The drive is the mounted file system holding the folder.
  const QString root = QStorageInfo(FDirectory).rootPath();
  const int index = dcb_1->findData(root);
  // A root that is not in the combo, such as a volume mounted after the dialog opened, leaves the
  // previous selection shown.
  if (index >= 0) dcb_1->setCurrentIndex(index);
  FillLists();
  Edit1->setText(FDirectory);
}

void Tw_bflj::FillLists() {
  dlb_1->clear();
  const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
  const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
  // The way from the root down to the current folder.
  QStringList way;
  // The loop climbs with cdUp to the root, prepending each level: "/data/old" gives "/", "/data",
  // "/data/old".
  for (QDir dir(FDirectory);; ) {
    way.prepend(dir.absolutePath());
    if (dir.isRoot() || !dir.cdUp()) break;
  }
  int level = 0;
  for (const QString& path : way) {
    // The root is shown by its full path; every other level is shown by its last name.
    const QString name = path == QStringLiteral("/") ? path : QDir(path).dirName();
    auto* item = new QListWidgetItem(open, QString(level * kIndent, QLatin1Char(' ')) + name, dlb_1);
    item->setData(Qt::UserRole, path);
    ++level;
  }
  // The last item on the way, which is the current folder, is selected.
  dlb_1->setCurrentRow(dlb_1->count() - 1);
  const QDir current(FDirectory);
  const auto folders =
      current.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& info : folders) {
    // Subfolders sit one level deeper than the current folder: for "/data/old", level is 3 after
    // the loop, so each subfolder starts with 6 spaces.
    auto* item = new QListWidgetItem(closed, QString(level * kIndent, QLatin1Char(' ')) + info.fileName(), dlb_1);
    item->setData(Qt::UserRole, info.absoluteFilePath());
  }
  flb_1->clear();
  // Only plain files are listed, for information; no signal of flb_1 is connected.
  for (const QString& name : current.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase)) flb_1->addItem(name);
}

// This is called from showEvent, so Edit1 is reset to the current folder each time the dialog is
// shown.
void Tw_bflj::FormShow() { Edit1->setText(FDirectory); }

void Tw_bflj::dcb_1Change() { SetDirectory(dcb_1->currentData().toString()); }

void Tw_bflj::dlb_1Change(const QString& folder) { SetDirectory(folder); }

void Tw_bflj::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

bool Tw_bflj::eventFilter(QObject* watched, QEvent* event) {
  // The same Enter-as-Tab rule as Tw_baseform, but with no try block around the focus move.
  if (IsEnterFor(this, watched, event)) {
    focusNextChild();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace ss::backup
