// TConnectionPage: the widgets of the page "客户端连接状态": the
// connection list over the connection model, with its columns, selection
// and colours, and the status line under it. It shows; the console window
// wires it to the rows and the commands. A child of the window; main thread
// only.
#pragma once

#include <QWidget>

class QLabel;
class QTreeView;

namespace ss::console {

class TConnectionModel;

class TConnectionPage final : public QWidget {
 public:
  // model: the rows shown; it outlives the page.
  explicit TConnectionPage(TConnectionModel* model, QWidget* parent = nullptr);

  QTreeView* ConnectionList = nullptr;
  QLabel* UserStatus = nullptr;
};

}  // namespace ss::console
