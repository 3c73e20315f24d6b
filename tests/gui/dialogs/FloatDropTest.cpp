// The floating drop window and the download-options dialog it opens: a link
// dropped on the window (also one of the program's own "topiclist:" links)
// opens the dialog for that URL; the dialog lists folders only, refuses OK
// until a folder is chosen, Enter means OK, Cancel hands nothing over, and
// the folder chosen last is chosen again. Dragging the window snaps it.
#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QDropEvent>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTreeView>

#include "DialogHarness.h"
#include "MemoryFolderStore.h"
#include "app/ui/AddTopicDialog.h"
#include "app/ui/FloatWindow.h"

namespace {

using app::ui::AddTopicDialog;
using app::ui::FloatWindow;

struct Download {
  std::string url;
  int32_t folderId;
  bool downPic;
};

// Drags `text` onto the window and drops it; true when the window took it.
bool DropText(QWidget& target, const QString& text) {
  QMimeData data;
  data.setText(text);
  const QPointF at(24, 24);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&target, &drop);
  return drop.isAccepted();
}

// The folder names the dialog's tree shows, depth-first, with their depth.
QStringList TreeTexts(QTreeView* tree, const QModelIndex& parent = {}, int depth = 0) {
  QStringList texts;
  QAbstractItemModel* m = tree->model();
  for (int r = 0; r < m->rowCount(parent); ++r) {
    const QModelIndex at = m->index(r, 0, parent);
    texts << QString(depth, '-') + at.data().toString();
    EXPECT_TRUE(m->rowCount(at) == 0 || tree->isExpanded(at)) << at.data().toString().toStdString();
    texts += TreeTexts(tree, at, depth + 1);
  }
  return texts;
}

QModelIndex Find(QTreeView* tree, const QString& text) {
  const QModelIndexList found =
      tree->model()->match(tree->model()->index(0, 0), Qt::DisplayRole, text, 1, Qt::MatchRecursive | Qt::MatchExactly);
  return found.value(0);
}

class FloatDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_test::EnsureApplication();
    app::FolderRow topic;
    topic.ParentID = 2;
    topic.FolderType = app::kFolderTopic;
    topic.Title = "一个帖子";
    topic.Url = "http://bbs.test/old";
    store_.Add(topic);
    folders_ = std::make_unique<app::FolderTreeModel>(store_);
    dialog_ = std::make_unique<AddTopicDialog>(
        *folders_, [this](const std::string& url, int32_t id, bool pic) { downloads_.push_back({url, id, pic}); });
    float_ = std::make_unique<FloatWindow>(QPoint(100, 100), 180);
    float_->onUrlDropped = [this](const std::string& url) { dialog_->ShowFor(url); };
    float_->show();
  }

  test_support::MemoryFolderStore store_ = test_support::MemoryFolderStore::FirstRun();
  std::unique_ptr<app::FolderTreeModel> folders_;
  std::unique_ptr<AddTopicDialog> dialog_;
  std::unique_ptr<FloatWindow> float_;
  std::vector<Download> downloads_;
};

TEST_F(FloatDropTest, ADroppedLinkOpensTheDownloadOptionsWhichRefuseOkWithoutAFolder) {
  EXPECT_EQ(float_->windowTitle(), "采集窗");
  EXPECT_TRUE(float_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(DropText(*float_, "file:///etc/passwd"));
  EXPECT_FALSE(dialog_->isVisible());

  ASSERT_TRUE(DropText(*float_, "topiclist:http://bbs.test/thread.php?tid=7"));
  ASSERT_TRUE(dialog_test::WaitFor([&] { return dialog_->isVisible(); }));
  EXPECT_EQ(dialog_->Url(), "http://bbs.test/thread.php?tid=7");
  EXPECT_EQ(dialog_->windowTitle(), "帖子选项");
  EXPECT_TRUE(dialog_->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(dialog_->isModal());
  // Folders only, the whole tree unfolded.
  EXPECT_EQ(TreeTexts(dialog_->Tree()), (QStringList{"我的文库", "-讨论", "-游记", "-贴图", "-其他"}));
  EXPECT_EQ(dialog_test::Texts(*dialog_), (QStringList{"下载图片", "确定", "取消"}));
  dialog_test::Shot(*dialog_, "add-topic");

  // No folder chosen: OK is refused, also by Enter.
  EXPECT_FALSE(dialog_->OkButton()->isEnabled());
  QTest::keyClick(dialog_.get(), Qt::Key_Return);
  dialog_->OkButton()->click();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_TRUE(downloads_.empty());

  // A folder chosen by the mouse, pictures off, Enter: handed over.
  QTreeView* tree = dialog_->Tree();
  const QModelIndex travel = Find(tree, "游记");
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(travel).center());
  EXPECT_TRUE(dialog_->OkButton()->isEnabled());
  dialog_->DownPic()->setChecked(false);
  QTest::keyClick(tree, Qt::Key_Return);
  ASSERT_EQ(downloads_.size(), 1u);
  EXPECT_EQ(downloads_[0].url, "http://bbs.test/thread.php?tid=7");
  EXPECT_EQ(downloads_[0].folderId, 3);
  EXPECT_FALSE(downloads_[0].downPic);
  EXPECT_FALSE(dialog_->isVisible());

  // The next drop: the same folder is chosen again; Cancel hands nothing over.
  ASSERT_TRUE(DropText(*float_, "http://bbs.test/thread.php?tid=8"));
  ASSERT_TRUE(dialog_test::WaitFor([&] { return dialog_->isVisible(); }));
  EXPECT_EQ(dialog_->ChosenFolder(), 3);
  EXPECT_EQ(tree->currentIndex().data().toString(), "游记");
  dialog_->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
  EXPECT_EQ(downloads_.size(), 1u);
  EXPECT_FALSE(dialog_->isVisible());

  // The chosen folder deleted meanwhile: OK is refused again.
  folders_->Delete(3);
  ASSERT_TRUE(DropText(*float_, "http://bbs.test/thread.php?tid=9"));
  EXPECT_EQ(dialog_->ChosenFolder(), 0);
  EXPECT_FALSE(dialog_->OkButton()->isEnabled());
  dialog_->OkButton()->click();
  EXPECT_EQ(downloads_.size(), 1u);
  // A folder made meanwhile shows, unfolded.
  folders_->AddFolder(2, "新的");
  EXPECT_EQ(TreeTexts(tree), (QStringList{"我的文库", "-讨论", "--新的", "-贴图", "-其他"}));
}

// Dragged by its picture the window snaps to the screen's edges; its popup
// closes it.
TEST_F(FloatDropTest, DraggingSnapsToTheScreenEdgesAndThePopupCloses) {
  const QRect screen = float_->screen()->geometry();
  auto drag = [&](QPoint by) {
    const QPointF grip(20, 20);
    QMouseEvent press(QEvent::MouseButtonPress, grip, float_->mapToGlobal(grip), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(float_.get(), &press);
    QMouseEvent move(QEvent::MouseMove, grip + QPointF(by), float_->mapToGlobal(grip + QPointF(by)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(float_.get(), &move);
  };
  float_->move(100, 300);
  drag({-93, 0});  // 7 px from the left edge
  EXPECT_EQ(float_->pos(), QPoint(screen.left(), 300));
  float_->move(100, 300);
  drag({-90, 0});  // 10 px: stays
  EXPECT_EQ(float_->pos(), QPoint(screen.left() + 10, 300));
  drag({0, screen.height()});  // past the bottom: on it
  EXPECT_EQ(float_->pos().y(), screen.top() + screen.height() - 48);

  bool closed = false;
  float_->onClosed = [&] { closed = true; };
  QMenu* popup = float_->Popup();
  QStringList items;
  for (QAction* a : popup->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{"关闭采集窗", "退出软件"}));
  popup->actions().first()->trigger();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(float_->isVisible());
}

}  // namespace
