// The application entry, its menu commands, the main window workbench and a
// smoke run of the real binary.

#include "app/QuillbrookApp.h"

#include "AppTestSupport.h"
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "app/OverlayViews.h"
#include "app/WorkbenchView.h"
#include "state/CommandTexts.h"
#include "store/ShadowReplayReport.h"

#include <QAction>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

using testing::makeRecord;
using testing::makeTrace;

// Gives an action's text as a menu displays it. Qt reads a single & as the mark for the next
// letter's access key and && as a literal &, so Port && &Upstreams becomes Port & Upstreams.
QString shownTitle(const QAction* action) {
  QString text = action->text();
  // The pairs are parked as a control character first; removing single marks straight away would
  // take both halves of && and lose the real ampersand.
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove(QLatin1Char('&'));
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// Runs tests against a complete QuillbrookApp built on the fixture's database path. The state
// comes from the app, so use appState() here, not the fixture's make(). SetUp moves the fixture's
// settings into the app, so a test that builds a second app has to bring its own.
class QuillbrookAppTest : public ::testing::Test, public testing::StateFixture {
protected:
  void SetUp() override { app = std::make_unique<QuillbrookApp>(databaseURL, std::move(settings.settings)); }
  // Stops a running proxy, then gives background work up to ten seconds to end before the app is
  // destroyed. It dereferences app, so a test that resets it must put another in its place.
  void TearDown() override {
    if (app->state().proxy().isProxyRunning())
      app->state().proxy().stopProxy();
    app->state().waitForIdle(std::chrono::seconds(10));
  }

  // These look through app at the time of the call, so after a test replaces app they reach the
  // new one. References taken earlier do not.
  AppState& appState() { return app->state(); }
  AppMenus& menus() { return *app->mainWindow().menus(); }
  WorkbenchView& workbench() { return *app->mainWindow().workbench(); }
  // A database load and a job such as the demo raise different flags, so both must be down. With
  // nothing started it passes at once; the work has to have raised its flag before this is called.
  bool idle() {
    return waitFor([&] { return !appState().library().isWorking() && !appState().library().isLoadingDatabase(); });
  }
  // Runs events already queued. The change handlers wait for the event loop, so their effects show
  // after this call and not straight after an update.
  void settleHandlers() { QCoreApplication::processEvents(); }

  std::unique_ptr<QuillbrookApp> app;
};

TEST_F(QuillbrookAppTest, menuTitlesShortcutsAndEnableRules) {
  using namespace CommandTexts;
  // One table serves both loops below: titles and shortcuts first, then the enabled state. An
  // empty sequence means that the action must have no shortcut. The Start title carries the
  // default port, 4141, since nothing has been configured.
  const struct {
    QAction* action;
    const char* title;
    QKeySequence shortcut;
  } items[] = {
      {menus().loadDemo(), "Load 18-Turn Multi-Provider Demo", loadDemoShortcut()},
      {menus().exportBundle(), "Export Sanitized Diagnostic Bundle (.quillbrook.json)…",
       QKeySequence(Qt::CTRL | Qt::Key_E)},
      {menus().reload(), "Reload Local Trace Database", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      {menus().startStop(), "Start Local Proxy (127.0.0.1:4141)", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {menus().configureProxy(), "Configure Port & Upstreams…", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
      {menus().home(), "Home & Quick Start", QKeySequence(Qt::CTRL | Qt::Key_0)},
      {menus().copyEnv(0), "Copy Claude Code Env Command", {}},
      {menus().copyEnv(1), "Copy OpenAI Env Command", {}},
      {menus().copyEnv(2), "Copy Gemini Env Command", {}},
      {menus().copyEnv(3), "Copy OpenRouter Env Command", {}},
      {menus().clearHistory(), "Clear Trace History…", {}},
      {menus().focusSearch(), "Focus Trace Search", QKeySequence(Qt::CTRL | Qt::Key_K)},
      {menus().inspectorTab(0), "Prefix Diff", QKeySequence(Qt::CTRL | Qt::Key_1)},
      {menus().inspectorTab(1), "Shadow Replay Simulator", QKeySequence(Qt::CTRL | Qt::Key_2)},
      {menus().inspectorTab(2), "Raw Usage & Sanitized Export", QKeySequence(Qt::CTRL | Qt::Key_3)},
      {menus().previousTrace(), "Previous Trace", QKeySequence(Qt::CTRL | Qt::Key_Up)},
      {menus().nextTrace(), "Next Trace", QKeySequence(Qt::CTRL | Qt::Key_Down)},
      {menus().privacyStatement(), "Quillbrook Privacy Guarantee", {}},
      {menus().feedback(), "Send Feedback / Report Bug…", {}},
  };
  for (const auto& item : items) {
    EXPECT_EQ(shownTitle(item.action).toStdString(), item.title);
    EXPECT_EQ(item.action->shortcut(), item.shortcut) << item.title;
  }
  // Toggle and reload never collide; no toolbar action carries a shortcut.
  EXPECT_NE(menus().startStop()->shortcut(), menus().reload()->shortcut());
  for (QAction* action : workbench().toolbar()->actions())
    EXPECT_TRUE(action->shortcut().isEmpty()) << action->objectName().toStdString();

  // With no traces only Export and Clear are disabled.
  for (const auto& item : items) {
    const bool expected = item.action != menus().exportBundle() && item.action != menus().clearHistory();
    EXPECT_EQ(item.action->isEnabled(), expected) << item.title;
  }
  // One live trace is enough to enable both, with no pass of the event loop in between.
  appState().library().handleLiveTrace(makeTrace({}));
  EXPECT_TRUE(menus().exportBundle()->isEnabled());
  EXPECT_TRUE(menus().clearHistory()->isEnabled());
}

TEST_F(QuillbrookAppTest, startUpLoadsThenWatchesAndTheStartItemFollowsTheProxy) {
  // show() begins the first load. The checks that follow run before the test waits on the event
  // loop, so they see the load under way.
  app->show();
  EXPECT_TRUE(appState().library().isLoadingDatabase());
  EXPECT_FALSE(appState().library().isDatabaseWatcherRunning()); // only after the first load
  ASSERT_TRUE(idle());
  EXPECT_TRUE(appState().library().isDatabaseWatcherRunning());
  EXPECT_TRUE(appState().showingHome());
  EXPECT_TRUE(workbench().showsHomeScreen());
  EXPECT_EQ(app->mainWindow().centralWidget()->minimumSize(), QSize(1180, 740));

  // The menu's reload does not restart the watcher; it just loads.
  menus().reload()->trigger();
  // Read right after the trigger, since idle() below would also pass if the reload had not begun.
  EXPECT_TRUE(appState().library().isLoadingDatabase());
  ASSERT_TRUE(idle());

  // Port 0 makes the system pick a free port. The probe is closed before the proxy starts, so that
  // the proxy can listen on that port itself.
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const uint16_t port = probe.serverPort();
  probe.close();
  ASSERT_TRUE(waitFor([&] {
    auto f = appState().proxy().applyProxyConfiguration(port, {}, std::nullopt);
    return f.isFinished();
  }));
  menus().startStop()->trigger();
  // Starting takes time, and in the meantime neither the menu item nor the toolbar one may be
  // triggered again.
  EXPECT_FALSE(menus().startStop()->isEnabled()); // transitioning
  EXPECT_FALSE(workbench().startStopAction()->isEnabled());
  ASSERT_TRUE(waitFor([&] { return !appState().proxy().isProxyTransitioning(); }));
  ASSERT_TRUE(appState().proxy().isProxyRunning());
  const QString p = QString::number(port);
  EXPECT_EQ(shownTitle(menus().startStop()), QStringLiteral("Stop Local Proxy (127.0.0.1:") + p + QLatin1Char(')'));
  EXPECT_EQ(shownTitle(workbench().startStopAction()), QStringLiteral("Stop Proxy"));
  EXPECT_EQ(workbench().startStopAction()->toolTip(),
            QStringLiteral("Stop local Rivi-ZEVE proxy on 127.0.0.1:") + p + QStringLiteral(" (") +
                CommandTexts::nativeText(CommandTexts::toggleProxyShortcut()) + QLatin1Char(')'));
  workbench().startStopAction()->trigger();
  // Stopping, unlike starting, is done when the trigger returns, so no wait is needed here.
  EXPECT_FALSE(appState().proxy().isProxyRunning());
  EXPECT_EQ(shownTitle(menus().startStop()), QStringLiteral("Start Local Proxy (127.0.0.1:") + p + QLatin1Char(')'));
}

TEST_F(QuillbrookAppTest, toolbarRulesDifferFromTheMenusWhileWorking) {
  WorkbenchView& bench = workbench();
  EXPECT_FALSE(bench.clearAction()->isEnabled());
  EXPECT_FALSE(bench.exportAction()->isEnabled());
  EXPECT_TRUE(bench.startStopAction()->isEnabled());
  EXPECT_TRUE(bench.loadDemoAction()->isEnabled());
  EXPECT_TRUE(bench.homeAction()->isEnabled());
  EXPECT_TRUE(bench.feedbackAction()->isEnabled());
  EXPECT_EQ(bench.startStopAction()->toolTip(), QStringLiteral("Start local Rivi-ZEVE proxy on 127.0.0.1:4141 (") +
                                                    CommandTexts::nativeText(CommandTexts::toggleProxyShortcut()) +
                                                    QLatin1Char(')'));
  EXPECT_EQ(bench.homeAction()->toolTip(), QStringLiteral("Open Quick Start & Proxy Setup Home (") +
                                               CommandTexts::nativeText(CommandTexts::homeShortcut()) +
                                               QLatin1Char(')'));

  // Without a trace, Clear and Export would be off anyway. Adding one first means that their being
  // off below is due to the running job.
  appState().library().handleLiveTrace(makeTrace({}));
  menus().loadDemo()->trigger();
  // The toolbar checks below apply while the demo is loading, so the test ends here if the job has
  // not begun. They come before idle(), which waits for the job to finish.
  ASSERT_TRUE(appState().library().isWorking());
  EXPECT_FALSE(bench.loadDemoAction()->isEnabled());
  EXPECT_FALSE(bench.clearAction()->isEnabled());
  EXPECT_FALSE(bench.exportAction()->isEnabled());
  EXPECT_TRUE(menus().loadDemo()->isEnabled());
  EXPECT_TRUE(menus().clearHistory()->isEnabled());
  EXPECT_TRUE(menus().exportBundle()->isEnabled());
  ASSERT_TRUE(idle());
  EXPECT_TRUE(bench.clearAction()->isEnabled());
  EXPECT_FALSE(workbench().showsHomeScreen());
}

// Until the first load has published, the window shows neither an empty
// waterfall nor the home screen; then it shows the screen the load chose.
TEST_F(QuillbrookAppTest, startUpShowsNoEmptyWorkbenchBeforeTheFirstLoad) {
  // The empty database must end on the home screen, the seeded one on the waterfall. Both must
  // pass through the same held state first.
  for (const bool seeded : {false, true}) {
    if (seeded) {
      // The app goes before the database is filled, so the first one is not around to see the new
      // rows. Its settings went with it, hence the QSettings opened here on an .ini path beside
      // the database.
      app.reset();
      seed({makeRecord({.time = 1}), makeRecord({.time = 2})});
      app = std::make_unique<QuillbrookApp>(
          databaseURL,
          std::make_unique<QSettings>(QString::fromStdString(databaseURL.string() + ".ini"), QSettings::IniFormat));
    }
    auto* waterfall = app->mainWindow().findChild<QWidget*>(QStringLiteral("traceWaterfall"));
    ASSERT_NE(waterfall, nullptr);
    int shownEmpty = 0;
    // The counter runs inside the change signal of the loading flag, so it catches an empty
    // waterfall that is visible just at that moment and gone again by the checks after idle().
    QObject::connect(&appState().library(), &TraceLibrary::isLoadingDatabaseChanged, waterfall, [&] {
      if (waterfall->isVisible() && appState().library().allTraces().empty())
        ++shownEmpty;
    });
    app->show();
    EXPECT_TRUE(workbench().holdsDetail()) << seeded;
    EXPECT_FALSE(waterfall->isVisible()) << seeded;
    EXPECT_FALSE(workbench().showsHomeScreen()) << seeded;
    ASSERT_TRUE(idle());
    EXPECT_FALSE(workbench().holdsDetail()) << seeded;
    EXPECT_EQ(workbench().showsHomeScreen(), !seeded);
    EXPECT_EQ(waterfall->isVisible(), seeded);
    EXPECT_EQ(shownEmpty, 0) << seeded;
  }
}

TEST_F(QuillbrookAppTest, homeToggleAndMenuItems) {
  appState().setShowingHome(true);
  workbench().homeAction()->trigger(); // no traces: stays home
  EXPECT_TRUE(appState().showingHome());
  EXPECT_EQ(workbench().homeAction()->toolTip(), QStringLiteral("Quick Start & Proxy Setup Home (") +
                                                     CommandTexts::nativeText(CommandTexts::homeShortcut()) +
                                                     QLatin1Char(')'));

  const TracePtr miss = makeTrace({.time = 1, .cause = RootCause::ttlExpired});
  appState().library().setAllTraces({miss, makeTrace({.time = 2})});
  EXPECT_TRUE(workbench().homeAction()->toolTip().startsWith(QStringLiteral("Return to Trace Waterfall (or press ")));
  workbench().homeAction()->trigger();
  EXPECT_FALSE(appState().showingHome());
  EXPECT_FALSE(workbench().showsHomeScreen());
  // The miss is the older of the two, at time 1, so it is chosen for being a miss and not for
  // being the newest.
  EXPECT_EQ(appState().selection().selectedTraceID(), miss->id);
  EXPECT_TRUE(appState().inspector().isComputingDiff());

  // Triggered twice because the toolbar action toggles; a menu item that did the same would end
  // away from home.
  menus().home()->trigger();
  menus().home()->trigger(); // only ever shows home
  EXPECT_TRUE(appState().showingHome());
  menus().inspectorTab(1)->trigger(); // the tab changes behind the home screen
  EXPECT_EQ(appState().inspector().selectedInspectorTab(), InspectorTab::shadowReplay);
  EXPECT_TRUE(appState().showingHome());
  // The trigger is a counter, so the test compares it with its earlier value, and a repeated
  // request still shows as a change.
  const int trigger = appState().selection().searchFocusTrigger();
  menus().focusSearch()->trigger();
  EXPECT_EQ(appState().selection().searchFocusTrigger(), trigger + 1);
  menus().configureProxy()->trigger();
  EXPECT_TRUE(appState().showingProxyConfigSheet());
  ASSERT_TRUE(workbench().proxyConfigSheet());
  workbench().proxyConfigSheet()->reject();
  EXPECT_FALSE(appState().showingProxyConfigSheet());
  menus().feedback()->trigger();
  ASSERT_TRUE(workbench().feedbackSheet());
  workbench().feedbackSheet()->close();
  EXPECT_FALSE(appState().showingFeedbackSheet());
  ASSERT_TRUE(waitFor([&] { return !appState().inspector().isComputingDiff(); }));
}

TEST_F(QuillbrookAppTest, changeHandlersFollowCountAndSelection) {
  // A live trace arriving with nothing selected ends selected with its diff computed.
  const TracePtr first = makeTrace({.session = "h", .time = 1});
  appState().library().handleLiveTrace(first);
  EXPECT_FALSE(appState().inspector().isComputingDiff()); // handlers run after the whole update
  settleHandlers();
  EXPECT_EQ(appState().selection().selectedTraceID(), first->id);
  EXPECT_TRUE(appState().inspector().isComputingDiff());
  ASSERT_TRUE(waitFor([&] { return !appState().inspector().isComputingDiff(); }));
  EXPECT_EQ(appState().inspector().currentByteDiffTraceID(), first->id);

  // Selecting the trace already selected computes nothing.
  appState().selection().setSelectedTraceID(first->id);
  settleHandlers();
  EXPECT_FALSE(appState().inspector().isComputingDiff());

  // The replay re-runs on a count change only while its tab is selected, also behind home.
  appState().library().handleLiveTrace(makeTrace({.session = "h", .time = 2}));
  settleHandlers();
  EXPECT_FALSE(appState().inspector().isSimulatingReplay());
  appState().inspector().setSelectedInspectorTab(InspectorTab::shadowReplay);
  appState().setShowingHome(true);
  appState().library().handleLiveTrace(makeTrace({.session = "h", .time = 3}));
  settleHandlers();
  EXPECT_TRUE(appState().inspector().isSimulatingReplay());
  ASSERT_TRUE(waitFor([&] { return !appState().inspector().isSimulatingReplay(); }));
  ASSERT_TRUE(appState().inspector().replayReport());
  EXPECT_EQ(appState().inspector().replayReport()->traceCount, 3);
}

TEST_F(QuillbrookAppTest, aLiveTraceRecomputesOnlyWhatItsSessionTouches) {
  const TracePtr selected = makeTrace({.session = "h", .time = 1});
  appState().library().handleLiveTrace(selected);
  settleHandlers();
  ASSERT_EQ(appState().selection().selectedTraceID(), selected->id);
  appState().inspector().setSelectedInspectorTab(InspectorTab::shadowReplay);
  ASSERT_TRUE(appState().waitForIdle(std::chrono::seconds(10)));

  // The selected trace's diff compares it with its session's previous turn;
  // a replay of one session reads that session only.
  struct Case {
    const char* session;
    bool oneSessionReplay;
    bool recomputesDiff;
    bool rerunsReplay;
  };
  // A trace of another session leaves the selected trace's diff alone, and it enters the replay
  // just when the replay covers all traces. A trace of session h affects both, whichever the
  // scope.
  const Case cases[] = {
      {"other", false, false, true},
      {"other", true, false, false},
      {"h", true, true, true},
      {"h", false, true, true},
  };
  // Goes up by one per case, giving times 2, 3, 4 and 5, so each arrival is newer than the
  // selected trace at 1.
  double time = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.session) + (c.oneSessionReplay ? ", one-session replay" : ", all-traces replay"));
    // Changing the scope can start work of its own. Waiting for idle and draining the events
    // before the spies exist keeps those signals out of the counts.
    appState().inspector().setReplayScopeCurrentSessionOnly(c.oneSessionReplay);
    ASSERT_TRUE(appState().waitForIdle(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    QSignalSpy computing(&appState().inspector(), &InspectorJobs::isComputingDiffChanged);
    QSignalSpy simulating(&appState().inspector(), &InspectorJobs::isSimulatingReplayChanged);
    appState().library().handleLiveTrace(makeTrace({.session = c.session, .time = time++}));
    settleHandlers();
    EXPECT_EQ(computing.count() > 0, c.recomputesDiff);
    EXPECT_EQ(simulating.count() > 0, c.rerunsReplay);
    EXPECT_EQ(appState().selection().selectedTraceID(), selected->id);
    ASSERT_TRUE(appState().waitForIdle(std::chrono::seconds(10)));
  }
}

TEST_F(QuillbrookAppTest, clearAlertCancelsOrClears) {
  seed({makeRecord({.time = 1})});
  // The app is not shown in this test, so the load that show() would begin has to be asked for.
  appState().library().reloadTracesFromDisk();
  ASSERT_TRUE(idle());

  menus().clearHistory()->trigger();
  QMessageBox* alert = workbench().clearAlert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->text(), QStringLiteral("Clear Trace History?"));
  EXPECT_EQ(alert->informativeText(), QStringLiteral("This deletes all locally captured traces from ") +
                                          QString::fromStdString(databaseURL.string()) +
                                          QStringLiteral(". This cannot be undone."));
  // The text contains a file path, which rich text could read as markup. Labels without text are
  // skipped, as they show nothing that could be misread.
  for (const QLabel* label : alert->findChildren<QLabel*>()) {
    if (!label->text().isEmpty()) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
  // Wide enough to show the path on one line rather than wrapped over three.
  auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
  // This object name is Qt's own, not the application's, so the lookup depends on Qt keeping it.
  ASSERT_TRUE(informative);
  const int pathWidth =
      QFontMetrics(informative->font()).horizontalAdvance(QString::fromStdString(databaseURL.string()));
  EXPECT_TRUE(waitFor([&] { return informative->isVisible() && informative->width() >= pathWidth; }))
      << informative->width() << " < " << pathWidth;
  auto* cancel = alert->findChild<QPushButton*>(QStringLiteral("cancelClearButton"));
  ASSERT_TRUE(cancel);
  EXPECT_EQ(alert->buttonRole(cancel), QMessageBox::RejectRole);
  cancel->click();
  ASSERT_TRUE(waitFor([&] { return !appState().showingClearConfirmation(); }));
  EXPECT_FALSE(appState().library().isWorking());
  EXPECT_EQ(appState().library().allTraces().size(), 1u);

  workbench().clearAction()->trigger();
  // A new alert is fetched here, since the pointer from the first round belongs to the one that
  // was cancelled.
  ASSERT_TRUE(waitFor([&] { return workbench().clearAlert() != nullptr; }));
  auto* confirm = workbench().clearAlert()->findChild<QPushButton*>(QStringLiteral("clearAllTracesButton"));
  ASSERT_TRUE(confirm);
  EXPECT_EQ(workbench().clearAlert()->buttonRole(confirm), QMessageBox::DestructiveRole);
  confirm->click();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(appState().library().allTraces().empty());
  EXPECT_TRUE(appState().showingHome());
  EXPECT_FALSE(appState().showingClearConfirmation());
}

TEST_F(QuillbrookAppTest, bannerAndToastShowPlainTextAndTheBannerDismisses) {
  // isVisible() is true just for widgets whose window is shown, hence show() before the banner
  // checks.
  app->show();
  ASSERT_TRUE(idle());
  // Five lines with a tag in the first, to show at once that markup is displayed as typed and that
  // long text is shortened.
  appState().setBannerError(QStringLiteral("<b>line</b>\nsecond\nthird\nfourth\nfifth"));
  appState().showToast(QStringLiteral("toast & text"));
  ErrorBannerView* banner = workbench().banner();
  EXPECT_TRUE(banner->isVisible());
  EXPECT_TRUE(workbench().toast()->isVisible());
  const auto* label = banner->findChild<QLabel*>(QStringLiteral("errorBannerText"));
  ASSERT_TRUE(label);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_LE(label->text().count(QLatin1Char('\n')), 1); // at most two lines
  EXPECT_GT(banner->geometry().top(), 0);
  // It slides up from the bottom edge and settles 18 points above it.
  const ToastView* toast = workbench().toast();
  // QRect::bottom() is top + height - 1, hence the + 1. In a workbench 740 high the toast's lower
  // edge settles at 722 and bottom() gives 721.
  EXPECT_TRUE(waitFor([&] { return toast->geometry().bottom() + 1 == workbench().height() - 18; }))
      << toast->geometry().bottom();
  // When its time is up it leaves the same way.
  EXPECT_TRUE(waitFor([&] { return !toast->isVisible(); }));
  banner->dismissButton()->click();
  EXPECT_FALSE(appState().bannerError());
}

TEST(QuillbrookBinaryTest, smokeRunLoadsTheDemoThroughItsMenuCommand) {
  // applicationDirPath() needs an application object, so this comes first.
  testing::ensureApplication();
  const QString binary = QCoreApplication::applicationDirPath() + QStringLiteral("/../Quillbrook/Quillbrook");
  if (!QFileInfo::exists(binary))
    GTEST_SKIP() << "the Quillbrook binary is not built";
  // Serves as the child's home: its database and configuration paths point in here, not into the
  // home of the user who runs the tests.
  QTemporaryDir home;
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral(".config")));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  process.setProcessEnvironment(environment);
  process.start(binary, {QStringLiteral("--smoke-test")});
  ASSERT_TRUE(process.waitForFinished(120'000));
  // Reading empties the process's buffer, so the output is kept for the checks that follow.
  const QString output = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_EQ(process.exitCode(), 0) << output.toStdString() << process.readAllStandardError().toStdString();
  // The line break is part of the match: without it traces=180 would pass too.
  EXPECT_TRUE(output.contains(QStringLiteral("traces=18\n"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("sessions=4\n")));
  EXPECT_TRUE(output.contains(QStringLiteral("showingHome=0\n")));
  EXPECT_TRUE(output.contains(QStringLiteral("selectedRootCause=dynamicTimestampInSystem\n")));
  EXPECT_TRUE(output.contains(
      QStringLiteral("toast=Loaded 18-turn multi-provider demo dataset (4 sessions, 7 root causes)\n")));
  // The database went where the user's home says.
  EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral(".quillbrook/traces.sqlite"))));
}

} // namespace
} // namespace quillbrook
