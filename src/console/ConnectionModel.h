// TConnectionModel: the connection rows as Qt's item views see them: the
// columns "端口", " IP地址", "主机名" and "激活时间", one row per
// connection. It follows the rows through Follow, which the rows' owner
// calls from their OnChanged; a view's selection keeps to its rows when they
// are sorted. The rows are the caller's and outlive the model.
// Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <vector>

#include "dispatch/ConnectionRows.h"

namespace ss::console {

class TConnectionModel final : public QAbstractTableModel {
 public:
  enum : int { kPortColumn = 0, kAddressColumn = 1, kHostColumn = 2, kTimeColumn = 3, kColumnCount = 4 };

  TConnectionModel(dispatch::TConnectionRows& rows, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Orders the rows once by the texts of column (ascending); rows added
  // later go to the end.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  void Follow(dispatch::TConnectionRows::EChange change, int row);
  // The ids of the rows at these view rows.
  std::vector<std::uint64_t> IdsAt(const QModelIndexList& indexes) const;
  // A cell's text.
  QString Text(int row, int column) const;
  // The sort rule: the user locale's case-insensitive text comparison;
  // negative, 0 or positive as a sorts before, with or after b.
  static int Compare(const QString& a, const QString& b);

 private:
  static QString Text(const dispatch::TConnectionRow& row, int column);

  dispatch::TConnectionRows& FRows;
  int FCount = 0;  // the rows the views know of
  bool FSorting = false;
};

}  // namespace ss::console
