/*
 * Builds the fixed-width left column: a raised header label over a list view on the given model,
 * stacked with no margins or spacing so the two touch.
 */
#include "console/PortPanel.h"

#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include "console/QtText.h"

namespace ss::console {
namespace {

constexpr int kPortPanelWidth = 89;

}  // namespace

TPortPanel::TPortPanel(QAbstractItemModel* model, QWidget* parent) : QFrame(parent) {
  // Fixed width in pixels, so the column keeps its size when the window grows.
  setFixedWidth(kPortPanelWidth);
  auto* header = new QLabel(Q("端口"), this);
  header->setFrameStyle(QFrame::Panel | QFrame::Raised);
  PortList = new QListView(this);
  PortList->setObjectName("PortList");
  PortList->setModel(model);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(header);
  layout->addWidget(PortList);
}

}  // namespace ss::console
