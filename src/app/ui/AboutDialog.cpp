/*
 * Builds the about box as one column of picture, texts, link and OK button, all in the
 * constructor; Qt's parent links delete the widgets with the dialog.
 */
#include "app/ui/AboutDialog.h"

#include <QtGui/QPixmap>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "app/Version.h"

namespace app::ui {

AboutDialog::AboutDialog(const std::string& appPath, std::function<void(const std::string&)> openPage,
                         QWidget* parent)
    : QDialog(parent) {
  setObjectName("frmAbout");
  setWindowTitle(QStringLiteral("关于"));
  auto* layout = new QVBoxLayout(this);
  auto* picture = new QLabel(this);
  // The path is joined without a separator, so appPath has to end in one. A file that can't be
  // loaded gives a null pixmap, and the label stays blank.
  picture->setPixmap(QPixmap(QString::fromStdString(appPath + "PagePatterns/Main.png")));
  picture->setAlignment(Qt::AlignCenter);
  layout->addWidget(picture);
  for (const char* text : {kProgramTitle, kProgramVersion, "quellin@quellin.example.org"}) {
    auto* label = new QLabel(QString::fromUtf8(text), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
  }
  auto* page = new QLabel(QStringLiteral("<a href=\"%1\">%1</a>").arg(QString::fromLatin1(kProgramPage)), this);
  page->setObjectName("lbWebPage");
  page->setAlignment(Qt::AlignCenter);
  page->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // QLabel opens no web links itself unless told to, so the click arrives here. The handler is
  // copied into the lambda because the constructor's reference may be gone by then.
  connect(page, &QLabel::linkActivated, this, [openPage](const QString& url) { openPage(url.toStdString()); });
  layout->addWidget(page);
  auto* notice = new QLabel(QStringLiteral("本软件由 Quellin 开发者制作并免费提供。"), this);
  notice->setAlignment(Qt::AlignCenter);
  layout->addWidget(notice);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace app::ui
