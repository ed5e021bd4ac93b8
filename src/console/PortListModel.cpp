/*
 * Presents the port list to Qt views as a flat list of texts, one row per port. FCount keeps the
 * row count last announced, so the views stay consistent until Follow either resets the model on a
 * count change or repaints every row.
 */
#include "console/PortListModel.h"

namespace ss::console {

TPortListModel::TPortListModel(const dispatch::TPortList& ports, QObject* parent)
    : QAbstractListModel(parent), FPorts(ports), FCount(ports.PortCount()) {}

int TPortListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FCount; }

QVariant TPortListModel::data(const QModelIndex& index, int role) const {
  // Checked against the live count, not FCount: between a list change and Follow, the list may be
  // shorter than the rows the views know.
  if (!index.isValid() || index.row() >= FPorts.PortCount()) return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  return QString::fromStdString(FPorts.TextAt(index.row()));
}

void TPortListModel::Follow() {
  if (FPorts.PortCount() != FCount) {
    beginResetModel();
    FCount = FPorts.PortCount();
    endResetModel();
  } else if (FCount > 0) {
    emit dataChanged(index(0), index(FCount - 1), {Qt::DisplayRole});
  }
}

}  // namespace ss::console
