// The library bookmark dialog and the topic information dialog: Enter means
// OK, Cancel hands nothing back, and what is shown and handed back is the
// row's (pictures of both kept, their texts checked).
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

#include "DialogHarness.h"
#include "app/ui/BookmarkFloorDialog.h"
#include "app/ui/TopicInfoDialog.h"

namespace {

using app::FolderRow;
using app::ui::BookmarkFloorDialog;
using app::ui::TopicInfoDialog;

// Neither lookup is checked for null, so the dialog must own a QDialogButtonBox that holds the
// standard button asked for.
QPushButton* Button(QDialog& dialog, QDialogButtonBox::StandardButton which) {
  return dialog.findChild<QDialogButtonBox*>()->button(which);
}

// The row both topic dialogs below start from. IsUpdate and TopicType are set to true and 1 so
// that the test can change them to false and 0 and see the difference; Author, LastUrl and
// FolderID are left unedited there to show that they survive.
FolderRow Topic() {
  FolderRow row;
  row.FolderID = 7;
  row.ParentID = 2;
  row.FolderType = app::kFolderTopic;
  row.IsUpdate = true;
  row.TopicType = 1;
  row.Bookmark = 12;
  row.TotalTopic = 40;
  row.Title = "游记一篇";
  row.Author = "楼主";
  row.Filename = "141214153012345.dat";
  row.Url = "http://forum.example/t/1";
  row.LastUrl = "http://forum.example/t/1?page=2";
  return row;
}

TEST(RowDialogs, BookmarkNumberComesBackOnEnterAndNothingOnCancel) {
  dialog_test::EnsureApplication();
  {
    BookmarkFloorDialog d(nullptr, 12, 0, 40);
    ASSERT_TRUE(dialog_test::ShowExposed(d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("请设置书签楼数"));
    EXPECT_EQ(d.Box()->value(), 12);
    // Selecting first makes the typed digits replace the 12; otherwise they would be added to it
    // and the value would not be 33.
    d.Box()->selectAll();
    QTest::keyClicks(d.Box(), QStringLiteral("33"));
    dialog_test::Shot(d, "bookmark-floor");
    QTest::keyClick(d.Box(), Qt::Key_Return);
    EXPECT_TRUE(dialog_test::WaitFor([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.Answer(), std::optional<int32_t>(33));
  }
  {
    BookmarkFloorDialog d(nullptr, 12, 0, 40);
    ASSERT_TRUE(dialog_test::ShowExposed(d));
    // The box is changed from 12 before Cancel, so an empty answer shows that the edit was
    // dropped, not that there was none.
    d.Box()->selectAll();
    QTest::keyClicks(d.Box(), QStringLiteral("3"));
    QTest::mouseClick(Button(d, QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_TRUE(dialog_test::WaitFor([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.Answer(), std::nullopt);
  }
}

TEST(RowDialogs, TopicInformationShowsTheRowAndHandsBackTheEdits) {
  dialog_test::EnsureApplication();
  {
    TopicInfoDialog d(nullptr, Topic());
    ASSERT_TRUE(dialog_test::ShowExposed(d));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("帖子信息"));
    // The list is compared whole and in order, so a label added, renamed or moved in the dialog
    // fails here.
    EXPECT_EQ(dialog_test::Texts(d), (QStringList{"批量更新", "更改", "取消", "标题", "作者", "数据文件名",
                                                  "帖子地址", "帖子最后一页地址"}));
    EXPECT_EQ(d.TitleEdit()->text(), QStringLiteral("游记一篇"));
    EXPECT_EQ(d.FilenameEdit()->text(), QStringLiteral("141214153012345.dat"));
    EXPECT_TRUE(d.UpdateBox()->isChecked());
    // The row's TopicType 1 must select this entry; index 0, set below, must come back as
    // TopicType 0.
    EXPECT_EQ(d.TopicTypeBox()->currentText(), QStringLiteral("下载图片"));
    d.TitleEdit()->selectAll();
    QTest::keyClicks(d.TitleEdit(), QStringLiteral("Renamed - 1"));
    // Space toggles the focused-style check box from the row's true to false.
    QTest::keyClick(d.UpdateBox(), Qt::Key_Space);
    d.TopicTypeBox()->setCurrentIndex(0);
    dialog_test::Shot(d, "topic-info");
    QTest::keyClick(d.TitleEdit(), Qt::Key_Return);
    EXPECT_TRUE(dialog_test::WaitFor([&] { return !d.isVisible(); }));
    const std::optional<FolderRow> answer = d.Answer();
    // Stops the test here if there is no answer, since the lines below dereference it.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Title, "Renamed - 1");
    EXPECT_FALSE(answer->IsUpdate);
    EXPECT_EQ(answer->TopicType, 0);
    // These three were not edited, so an answer built from the edited fields alone would fail
    // here.
    EXPECT_EQ(answer->Author, "楼主");
    EXPECT_EQ(answer->LastUrl, "http://forum.example/t/1?page=2");
    EXPECT_EQ(answer->FolderID, 7);
  }
  {
    TopicInfoDialog d(nullptr, Topic());
    ASSERT_TRUE(dialog_test::ShowExposed(d));
    QTest::keyClicks(d.TitleEdit(), QStringLiteral("x"));
    QTest::mouseClick(Button(d, QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_TRUE(dialog_test::WaitFor([&] { return !d.isVisible(); }));
    EXPECT_EQ(d.Answer(), std::nullopt);
  }
}

}  // namespace
