// TPortListModel: the port list as Qt's item views see it: one row per
// entry, showing its text. It follows the list through Follow, which the
// list's owner calls from the list's OnChanged. The list is the caller's and
// outlives the model. Main thread only.
#pragma once

#include <QAbstractListModel>

#include "dispatch/PortList.h"

namespace ss::console {

class TPortListModel final : public QAbstractListModel {
 public:
  TPortListModel(const dispatch::TPortList& ports, QObject* parent);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The list changed: rows come and go, texts are shown again.
  void Follow();

 private:
  const dispatch::TPortList& FPorts;
  int FCount = 0;  // the rows the views know of
};

}  // namespace ss::console
