/*
 * Fills a tabbed settings form from an OptionsValues and reads the form back into a new one. The
 * constructor copies the given values into the widgets, and Values() collects whatever the widgets
 * hold when it is called, so nothing in this code applies or stores a setting. The two filter
 * pages are built by the same FilterTab() and read by the same PageOf(), each with its own
 * FilterBoxes, whose edited flag tells the caller whether the user touched that page. Qt's parent
 * ownership frees the widgets with the dialog.
 */
#include "app/ui/OptionsDialog.h"

#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/DialogButtons.h"

namespace app::ui {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The range has to be set before the value: a new QSpinBox spans 0 to 99, so a port of 8080 set
// first would be cut to 99. A value outside the range is moved to the nearest limit, and Values()
// then returns that limit.
QSpinBox* Spin(QWidget* parent, const char* name, SettingRange range, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  box->setRange(range.min, range.max);
  box->setValue(value);
  return box;
}

// Without wrapping, one line of the text stays one row on screen, however long it is.
QPlainTextEdit* Box(QWidget* parent, const std::string& text) {
  auto* box = new QPlainTextEdit(Q(text), parent);
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  return box;
}

// Suggestions only: the combo box is editable, so other text can be typed.
constexpr const char* kUserAgents[] = {
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.1.3)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; zh-CN; rv:1.9.0.2)",
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; ru; rv:1.9.1.3)",
};

// Tab titles and object names run in the same order as the `lists` arrays in FilterTab() and
// PageOf(). Index 2, for example, is TopicInclude in all of them; reordering one alone would show
// or save a list under another's title.
constexpr const char* kFilterTabs[] = {"发帖人黑名单", "帖子内容等于", "帖子内容包含", "删除字符串"};
constexpr const char* kFilterBoxes[] = {"memoAuthorBlackList", "memoTopicEqual", "memoTopicInclude", "memoDeleteString"};

}  // namespace

OptionsDialog::OptionsDialog(const OptionsValues& v, QWidget* parent) : QDialog(parent) {
  setObjectName("frmOptions");
  setWindowTitle(QStringLiteral("设置"));
  pages_ = new QTabWidget(this);

  auto* general = new QWidget(pages_);
  auto* form = new QFormLayout(general);
  cbPreFilter_ = new QCheckBox(QStringLiteral("使用前置过滤数据"), general);
  cbPreFilter_->setChecked(v.EnablePreFilter);
  form->addRow(cbPreFilter_);
  seTopicNum_ = Spin(general, "seTopicNum", kTopicPerPageRange, v.TopicPerPage);
  form->addRow(QStringLiteral("每页回复数"), seTopicNum_);
  seListPerPage_ = Spin(general, "seListPerPage", kListPerPageRange, v.ListPerPage);
  form->addRow(QStringLiteral("每页帖子列表数"), seListPerPage_);
  seAlpha_ = Spin(general, "seAlpha", kFloatWndAlphaRange, v.FloatWndAlpha);
  form->addRow(QStringLiteral("采集窗透明度"), seAlpha_);
  seThreadCount_ = Spin(general, "seThreadCount", kPicThreadCountRange, v.PicThreadCount);
  form->addRow(QStringLiteral("下载线程数"), seThreadCount_);
  seHistoryDays_ = Spin(general, "seHistoryDays", kHistoryDaysRange, v.HistoryDays);
  form->addRow(QStringLiteral("历史记录保留天数"), seHistoryDays_);
  cbTray_ = new QCheckBox(QStringLiteral("最小化到托盘"), general);
  cbTray_->setObjectName("cbTray");
  cbTray_->setChecked(v.MinimizeToTray);
  form->addRow(cbTray_);

  auto* proxy = new QGroupBox(QStringLiteral("代理类型"), general);
  auto* proxyRow = new QHBoxLayout(proxy);
  rgProxy_ = new QButtonGroup(proxy);
  int id = 0;
  // The button ids count up from 0 in this order and are the ProxyType values themselves: 0 no
  // proxy, 1 HTTP, 2 Socket. A new kind belongs at the end, or stored settings change meaning.
  for (const char* kind : {"不使用代理", "HTTP", "Socket"}) {
    auto* button = new QRadioButton(QString::fromUtf8(kind), proxy);
    rgProxy_->addButton(button, id++);
    proxyRow->addWidget(button);
  }
  // button() returns null for an id not in the group, so a stored type such as 7 leaves every
  // button unchecked; Values() then reads it as 0.
  if (QAbstractButton* chosen = rgProxy_->button(v.Proxy.ProxyType)) chosen->setChecked(true);
  form->addRow(proxy);
  edServer_ = new QLineEdit(Q(v.Proxy.ProxyServer), general);
  edServer_->setObjectName("edServer");
  form->addRow(QStringLiteral("服务器地址"), edServer_);
  sePort_ = Spin(general, "sePort", kProxyPortRange, v.Proxy.ProxyPort);
  form->addRow(QStringLiteral("端口："), sePort_);
  edUser_ = new QLineEdit(Q(v.Proxy.ProxyUsername), general);
  edUser_->setObjectName("edUser");
  form->addRow(QStringLiteral("用户名："), edUser_);
  edPassword_ = new QLineEdit(Q(v.Proxy.ProxyPassword), general);
  edPassword_->setObjectName("edPassword");
  edPassword_->setEchoMode(QLineEdit::Password);
  form->addRow(QStringLiteral("密码："), edPassword_);
  cbUserAgent_ = new QComboBox(general);
  cbUserAgent_->setObjectName("cbUserAgent");
  cbUserAgent_->setEditable(true);
  for (const char* agent : kUserAgents) cbUserAgent_->addItem(QString::fromLatin1(agent));
  // Comes after the items, because adding the first item to an empty combo box selects it and puts
  // its text in the edit field. An agent that is not in the list is shown unchanged.
  cbUserAgent_->setEditText(Q(v.Proxy.UserAgent));
  form->addRow(QStringLiteral("UserAgent"), cbUserAgent_);
  pages_->addTab(general, QStringLiteral("常规设置"));

  pages_->addTab(FilterTab(view_, v.ViewFilter), QStringLiteral("显示过滤"));
  pages_->addTab(FilterTab(pre_, v.PreFilter), QStringLiteral("前置过滤"));
  highlights_ = Box(pages_, v.Highlights);
  highlights_->setObjectName("memoHighlight");
  pages_->addTab(highlights_, QStringLiteral("ID高亮"));

  QDialogButtonBox* buttons = OkCancelButtons(*this, QStringLiteral("确定"), QStringLiteral("取消"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
}

// Both filter pages use the same object names, so a search by name must start from one page's tab
// widget, not from the dialog. `boxes` is captured by reference in the handlers and must live as
// long as the dialog; the constructor passes members.
QWidget* OptionsDialog::FilterTab(FilterBoxes& boxes, const FilterPage& page) {
  auto* tabs = new QTabWidget(pages_);
  const std::string* lists[] = {&page.AuthorBlackList, &page.TopicEqual, &page.TopicInclude, &page.DeleteString};
  for (int i = 0; i < 4; ++i) {
    boxes.lists[i] = Box(tabs, *lists[i]);
    boxes.lists[i]->setObjectName(kFilterBoxes[i]);
    tabs->addTab(boxes.lists[i], QString::fromUtf8(kFilterTabs[i]));
    // Connected after Box() has put the text in, so filling the form does not count as an edit.
    // The flag is never cleared here: typing a letter and deleting it still leaves it true.
    connect(boxes.lists[i], &QPlainTextEdit::textChanged, this, [&boxes] { boxes.edited = true; });
  }
  auto* length = new QWidget(tabs);
  auto* row = new QVBoxLayout(length);
  boxes.wordCount = Spin(length, "seWordCount", kWordCountRange, page.WordCount);
  row->addWidget(boxes.wordCount);
  row->addWidget(new QLabel(QStringLiteral("为0时不使用字数过滤"), length));
  row->addStretch();
  tabs->addTab(length, QStringLiteral("帖子字数少于"));
  connect(boxes.wordCount, &QSpinBox::valueChanged, this, [&boxes] { boxes.edited = true; });
  return tabs;
}

FilterPage OptionsDialog::PageOf(const FilterBoxes& boxes) {
  FilterPage page;
  std::string* lists[] = {&page.AuthorBlackList, &page.TopicEqual, &page.TopicInclude, &page.DeleteString};
  for (int i = 0; i < 4; ++i) *lists[i] = boxes.lists[i]->toPlainText().toStdString();
  page.WordCount = boxes.wordCount->value();
  return page;
}

// Builds a fresh result and changes no widget, so it can be called repeatedly while the dialog
// exists.
OptionsValues OptionsDialog::Values() const {
  OptionsValues v;
  v.EnablePreFilter = cbPreFilter_->isChecked();
  v.TopicPerPage = seTopicNum_->value();
  v.ListPerPage = seListPerPage_->value();
  v.FloatWndAlpha = seAlpha_->value();
  v.PicThreadCount = seThreadCount_->value();
  v.HistoryDays = seHistoryDays_->value();
  v.MinimizeToTray = cbTray_->isChecked();
  // checkedId() is -1 when no button is checked; max() turns that into 0, no proxy, where the bare
  // cast would give 255.
  v.Proxy.ProxyType = static_cast<std::uint8_t>(std::max(0, rgProxy_->checkedId()));
  v.Proxy.ProxyServer = edServer_->text().toStdString();
  v.Proxy.ProxyPort = sePort_->value();
  v.Proxy.ProxyUsername = edUser_->text().toStdString();
  v.Proxy.ProxyPassword = edPassword_->text().toStdString();
  v.Proxy.UserAgent = cbUserAgent_->currentText().toStdString();
  v.ViewFilter = PageOf(view_);
  v.PreFilter = PageOf(pre_);
  v.ViewFilterEdited = view_.edited;
  v.PreFilterEdited = pre_.edited;
  v.Highlights = highlights_->toPlainText().toStdString();
  return v;
}

}  // namespace app::ui
