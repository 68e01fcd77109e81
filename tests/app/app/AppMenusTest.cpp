// The Help menu's privacy item on a bare main window: only the menus and the state.

#include "app/AppMenus.h"

#include "AppTestSupport.h"
#include "feedback/PrivacyStatementSheet.h"
#include "state/CommandTexts.h"

#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

class AppMenusTest : public ::testing::Test, public testing::StateFixture {
protected:
  void SetUp() override {
    make();
    menus = new AppMenus(*state, window.menuBar(), &window);
  }

  QMainWindow window;
  AppMenus* menus = nullptr;
};

TEST_F(AppMenusTest, helpMenuPresentsOnePrivacySheetOverTheWindow) {
  const QList<QAction*> help = menus->helpMenu()->actions();
  ASSERT_TRUE(help.contains(menus->privacyStatement()));
  EXPECT_LT(help.indexOf(menus->privacyStatement()), help.indexOf(menus->feedback()));
  EXPECT_EQ(menus->privacyStatement()->text(), CommandTexts::privacyStatementMenuTitle());
  EXPECT_EQ(CommandTexts::privacyStatementMenuTitle(), PrivacyStatementSheet::title());
  EXPECT_TRUE(menus->privacyStatement()->shortcut().isEmpty());
  EXPECT_TRUE(menus->privacyStatement()->isEnabled());

  menus->privacyStatement()->trigger();
  QPointer<QDialog> sheet = menus->privacySheet();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(qobject_cast<PrivacyStatementSheet*>(sheet.data()));
  EXPECT_EQ(sheet->parentWidget(), &window);
  EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_FALSE(state->showingFeedbackSheet()); // it touches no state

  menus->privacyStatement()->trigger(); // while shown: the same sheet, no second one
  EXPECT_EQ(menus->privacySheet(), sheet.data());
  EXPECT_EQ(window.findChildren<PrivacyStatementSheet*>().size(), 1);

  sheet->reject();
  ASSERT_TRUE(waitFor([&] { return sheet.isNull(); })); // deleted once closed
  EXPECT_FALSE(menus->privacySheet());
  menus->privacyStatement()->trigger(); // and it can be shown again
  ASSERT_TRUE(menus->privacySheet());
  menus->privacySheet()->reject();
}

} // namespace
} // namespace quillbrook
