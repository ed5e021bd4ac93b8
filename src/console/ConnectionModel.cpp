/*
 * Presents the connection rows to Qt views as a flat four-column table. FCount mirrors how many
 * rows the views have been told of. Follow updates it inside the matching begin/end insert or
 * remove calls, and repaints every cell on any other change. sort reorders the underlying rows
 * with Compare over the cell texts, then remaps the persistent indexes by row id so selections
 * stay on their rows. The static Text serves both data and the sort comparator, so the sort order
 * follows exactly what the view shows.
 */
#include "console/ConnectionModel.h"

#include <QCollator>
#include <QDate>
#include <QLocale>
#include <QTime>
#include <algorithm>

#include "console/QtText.h"
#include "platform/com/OleDate.h"

namespace ss::console {
namespace {

// FLastActivityTime in the system locale's short date and long time format.
QString ActivityText(com::DATE date) {
  // When the date cannot be decoded, the cell is left empty.
  com::TOleDateParts parts;
  if (!com::DecodeOleDate(date, parts, true)) return {};
  const QLocale locale = QLocale::system();
  return locale.toString(QDate(parts.Year, parts.Month, parts.Day), QLocale::ShortFormat) + ' ' +
         locale.toString(QTime(parts.Hour, parts.Minute, parts.Second), QLocale::LongFormat);
}

}  // namespace

// FCount starts at the rows' count at construction and afterwards changes only through Follow.
TConnectionModel::TConnectionModel(dispatch::TConnectionRows& rows, QObject* parent)
    : QAbstractTableModel(parent), FRows(rows), FCount(rows.RowCount()) {}

// A valid parent means a child level, which this flat table does not have, so it gets no rows.
int TConnectionModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FCount; }

int TConnectionModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

QString TConnectionModel::Text(const dispatch::TConnectionRow& row, int column) {
  switch (column) {
    case kPortColumn: return QString::number(row.LocalPort);
    case kAddressColumn: return QString::fromStdString(row.Address);
    case kHostColumn: return QString::fromStdString(row.Host);
    case kTimeColumn: return ActivityText(row.ActivityTime);
    default: return {};
  }
}

// The view row is used directly as a position in FRows, so view order and row order must stay the
// same.
QString TConnectionModel::Text(int row, int column) const { return Text(FRows.RowAt(row), column); }

QVariant TConnectionModel::data(const QModelIndex& index, int role) const {
  // Only the display role has content; every other role gets an empty variant.
  if (!index.isValid() || role != Qt::DisplayRole) return {};
  return Text(index.row(), index.column());
}

QVariant TConnectionModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeaders[kColumnCount] = {"端口", " IP地址", "主机名", "激活时间"};
  // A section outside 0..3 gets an empty variant rather than an index into the array.
  return section >= 0 && section < kColumnCount ? Q(kHeaders[section]) : QVariant();
}

void TConnectionModel::Follow(dispatch::TConnectionRows::EChange change, int row) {
  using EChange = dispatch::TConnectionRows::EChange;
  // Each Added or Removed call moves FCount by one at the given row. Follow must therefore be
  // called once per change for FCount to match the rows.
  if (change == EChange::Added) {
    beginInsertRows({}, row, row);
    ++FCount;
    endInsertRows();
  } else if (change == EChange::Removed) {
    beginRemoveRows({}, row, row);
    --FCount;
    endRemoveRows();
  } else if (FCount > 0 && !FSorting) {
    emit dataChanged(index(0, 0), index(FCount - 1, kColumnCount - 1), {Qt::DisplayRole});
  }
}

void TConnectionModel::sort(int column, Qt::SortOrder order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The views' rows (selection, current) are kept by row id.
  const QModelIndexList before = persistentIndexList();
  std::vector<std::uint64_t> ids;
  for (const QModelIndex& index : before) ids.push_back(FRows.RowAt(index.row()).Id);
  const bool ascending = order == Qt::AscendingOrder;
  // FSorting stays set only while FRows.Sort runs, so change notices the rows send during the sort
  // emit no dataChanged.
  FSorting = true;
  FRows.Sort([column, ascending](const dispatch::TConnectionRow& a, const dispatch::TConnectionRow& b) {
    const int compared = Compare(Text(a, column), Text(b, column));
    // Descending order flips the comparison rather than reversing the result afterwards.
    return ascending ? compared < 0 : compared > 0;
  });
  FSorting = false;
  const std::vector<dispatch::TConnectionRow> rows = FRows.Rows();
  QModelIndexList after;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // A linear search is made for each persistent index. A row whose id is gone maps to an invalid
    // index, which drops it from the selection. Each index keeps its own column.
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const dispatch::TConnectionRow& r) { return r.Id == ids[i]; });
    after.push_back(it == rows.end() ? QModelIndex() : index(static_cast<int>(it - rows.begin()), before[static_cast<int>(i)].column()));
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<std::uint64_t> TConnectionModel::IdsAt(const QModelIndexList& indexes) const {
  std::vector<std::uint64_t> ids;
  for (const QModelIndex& index : indexes) ids.push_back(FRows.RowAt(index.row()).Id);
  return ids;
}

int TConnectionModel::Compare(const QString& a, const QString& b) {
  // The collator is built once and works case-insensitively without numeric mode, so port texts
  // compare character by character: "10" sorts before "9".
  static const QCollator collator = [] {
    QCollator made(QLocale::system());
    made.setCaseSensitivity(Qt::CaseInsensitive);
    made.setNumericMode(false);
    return made;
  }();
  return collator.compare(a, b);
}

}  // namespace ss::console
