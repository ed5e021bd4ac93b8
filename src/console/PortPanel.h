// TPortPanel: the window's left column: the port list under its header
// "端口", over the port list model. A child of the window; main thread only.
#pragma once

#include <QFrame>

class QAbstractItemModel;
class QListView;

namespace ss::console {

class TPortPanel final : public QFrame {
 public:
  // model: the entries shown; it outlives the panel.
  TPortPanel(QAbstractItemModel* model, QWidget* parent);

  QListView* PortList = nullptr;
};

}  // namespace ss::console
