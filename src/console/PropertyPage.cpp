#include "console/PropertyPage.h"

#include <QAction>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/QtText.h"
#include "console/UpDown.h"
#include "dispatch/PortPageRules.h"

namespace ss::console {
namespace {

// Room around and between the page's groups, in pixels: the four groups and
// their descriptions fill the window's height.
constexpr int kGroupMargin = 4;

// A description under a field: wrapped to the group's width, and as high as
// its lines (a page of a tab widget is not laid out height-for-width).
class TDescription final : public QLabel {
 public:
  TDescription(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const int height = heightForWidth(width());
    if (height > 0 && height != minimumHeight()) setMinimumHeight(height);
  }
};

}  // namespace

TPropertyPage::TPropertyPage(QAction* apply, QWidget* parent) : QWidget(parent) {
  setObjectName("PropPage");
  const auto field = [this](const char* name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    return edit;
  };
  PortNo = field("PortNo");
  ThreadSize = field("ThreadSize");
  Timeout = field("Timeout");
  InterceptGUID = field("InterceptGUID");
  const auto upDown = [this](QLineEdit* edit, const dispatch::TFieldRange& range, const char* name) {
    auto* made = new TUpDown(edit, range.Min, range.Max, range.Step, this);
    made->setObjectName(name);
    return made;
  };
  PortUpDown = upDown(PortNo, dispatch::kPortRange, "PortUpDown");
  ThreadUpDown = upDown(ThreadSize, dispatch::kThreadCacheRange, "ThreadUpDown");
  TimeoutUpDown = upDown(Timeout, dispatch::kTimeoutRange, "TimeoutUpDown");
  Label2 = new QLabel(Q("0"), this);
  Label2->setObjectName("Label2");

  // One group: caption, a label with its field (and up-down), the description.
  const auto group = [this](const char* caption, const char* label, QLineEdit* edit, TUpDown* upDown,
                            const char* description, QWidget* beside) {
    auto* box = new QGroupBox(Q(caption), this);
    auto* name = new QLabel(Q(label), box);
    name->setBuddy(edit);
    auto* text = new TDescription(Q(description), box);
    auto* row = new QHBoxLayout;
    row->setSpacing(kGroupMargin);
    row->addWidget(name);
    row->addWidget(edit, 1);
    if (upDown != nullptr) {
      row->addWidget(upDown);
      row->addStretch(1);
    }
    if (beside != nullptr) row->addWidget(beside);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kGroupMargin, 0, kGroupMargin, 0);
    layout->setSpacing(0);
    layout->addLayout(row);
    layout->addWidget(text);
    return box;
  };
  ApplyButton = new QPushButton(apply->text(), this);
  ApplyButton->setObjectName("ApplyButton");
  ApplyButton->setEnabled(false);
  // Enter in a field does not press it: the window is a dialog, and a
  // default button would apply half-typed settings.
  ApplyButton->setAutoDefault(false);
  ApplyButton->setDefault(false);
  // The button is the apply command's: it runs it and shows its state.
  connect(ApplyButton, &QPushButton::clicked, apply, &QAction::trigger);
  connect(apply, &QAction::changed, ApplyButton, [this, apply] { ApplyButton->setEnabled(apply->isEnabled()); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
  layout->setSpacing(kGroupMargin);
  layout->addWidget(group("端口", "&L监听端口", PortNo, PortUpDown,
                          "许多端口被一些特殊服务的会话所占用，如FTP，Http等，端口是服务器提供服务和客户端请求服务的连接ID",
                          Label2));
  layout->addWidget(group("线程缓存", "线程缓存容量", ThreadSize, ThreadUpDown,
                          "线程缓存是指可以拒绝的新客户端连接的最大线程数量", nullptr));
  layout->addWidget(group("超时", "非活动超时时间长", Timeout, TimeoutUpDown,
                          "非活动超时指的是一个客户端可以在断开连接前可以处于非活动状态的分钟数(0表示无穷大)", nullptr));
  layout->addWidget(group("拦截GUID", "&GUID:", InterceptGUID, nullptr,
                          "拦截GUID是一个数据拦截器COM对象的GUID。了解详细内容请看帮助。", nullptr));
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ApplyButton);
  layout->addLayout(buttons);
}

}  // namespace ss::console
