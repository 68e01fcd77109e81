/*
 * Drives an AppState with its library, selection, inspector and proxy settings against a real
 * trace store and real settings, without starting the proxy. A test typically seeds the store or
 * the settings, builds the state with make(), loads, changes something and waits for background
 * work before it checks. Settings have to be written before make(), since they are read when the
 * state is built, and traces seeded later appear only through another load or the watcher. Many
 * tests count signals, because a notification without a change, or an outdated result that still
 * gets published, is as wrong as a missing one.
 */
#include "state/AppState.h"

#include "AppTestSupport.h"
#include "platform/ProxySettingsKeys.h"
#include "state/ByteDiffPresentation.h"
#include "store/DemoGenerator.h"
#include "store/ShadowReplayEngine.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QUrl>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace quillbrook {
namespace {

using testing::makeRecord;
using testing::makeTrace;

class AppStateTest : public ::testing::Test, public testing::StateFixture {};

// Each row writes the same new value three times: the first write is a change, the other two are
// not, so exactly one signal is due.
TEST_F(AppStateTest, equalWritesNotifyNobody) {
  AppState& appState = make();
  // One table covers several classes because the signal is kept as a QMetaMethod. The trace id is
  // drawn once, when its lambda is created; a fresh id on each call would turn every write into a
  // change.
  const struct {
    const char* name;
    QObject* sender;
    QMetaMethod signal;
    std::function<void()> write;
  } cases[] = {
      {"searchText", &appState.selection(), QMetaMethod::fromSignal(&BrowserSelection::searchTextChanged),
       [&] { appState.selection().setSearchText(QStringLiteral("q")); }},
      {"missesOnly", &appState.selection(), QMetaMethod::fromSignal(&BrowserSelection::missesOnlyChanged),
       [&] { appState.selection().setMissesOnly(true); }},
      {"selectedProvider", &appState.selection(), QMetaMethod::fromSignal(&BrowserSelection::selectedProviderChanged),
       [&] { appState.selection().setSelectedProvider(ProviderKind::gemini); }},
      {"selectedSessionID", &appState.selection(), QMetaMethod::fromSignal(&BrowserSelection::selectedSessionIDChanged),
       [&] { appState.selection().setSelectedSessionID("openai|x"); }},
      {"selectedTraceID", &appState.selection(), QMetaMethod::fromSignal(&BrowserSelection::selectedTraceIDChanged),
       [&, id = UUID::random()] { appState.selection().setSelectedTraceID(id); }},
      {"selectedInspectorTab", &appState.inspector(),
       QMetaMethod::fromSignal(&InspectorJobs::selectedInspectorTabChanged),
       [&] { appState.inspector().setSelectedInspectorTab(InspectorTab::shadowReplay); }},
      {"ciMaxWastedUSD", &appState.inspector(), QMetaMethod::fromSignal(&InspectorJobs::ciMaxWastedUSDChanged),
       [&] { appState.inspector().setCiMaxWastedUSD(2.5); }},
      {"bannerError", &appState, QMetaMethod::fromSignal(&AppState::bannerErrorChanged),
       [&] { appState.setBannerError(QStringLiteral("x")); }},
      {"showingHome", &appState, QMetaMethod::fromSignal(&AppState::showingHomeChanged),
       [&] { appState.setShowingHome(true); }},
  };
  for (const auto& c : cases) {
    // A new spy for each row counts only the signals of that row's own writes.
    QSignalSpy spy(c.sender, c.signal);
    c.write();
    c.write();
    c.write();
    EXPECT_EQ(spy.count(), 1) << c.name;
  }

  // Searching back and forth notifies each real change once.
  QSignalSpy search(&appState.selection(), &BrowserSelection::searchTextChanged);
  // The table left the text at "q", so the first empty write is a real change and the second is
  // not.
  appState.selection().setSearchText(QString());
  appState.selection().setSearchText(QString());
  EXPECT_EQ(search.count(), 1);

  // NaN is unequal to itself: a NaN over a NaN still notifies.
  QSignalSpy threshold(&appState.inspector(), &InspectorJobs::ciMinHitRateChanged);
  // The first write replaces a number and the second replaces a NaN; both compare as unequal,
  // hence two signals.
  appState.inspector().setCiMinHitRate(std::nan(""));
  appState.inspector().setCiMinHitRate(std::nan(""));
  EXPECT_EQ(threshold.count(), 2);

  // An absent diff stored over an absent diff is no change.
  QSignalSpy diff(&appState.inspector(), &InspectorJobs::currentByteDiffChanged);
  appState.selection().setSelectedTraceID(std::nullopt);
  // With nothing selected there is no work to start, so the call is over at once and the flag can
  // be checked without a wait.
  appState.inspector().computeByteDiffForSelection();
  EXPECT_EQ(diff.count(), 0);
  EXPECT_FALSE(appState.inspector().isComputingDiff());
}

TEST_F(AppStateTest, identicalReloadPublishesNothing) {
  seed({makeRecord({.time = 1}), makeRecord({.time = 2})});
  AppState& appState = make();
  ASSERT_TRUE(loaded());
  // Attached after the first load, which does publish, so that only the second load is counted. It
  // reads the same two records and has to leave the list alone.
  QSignalSpy spy(&appState.library(), &TraceLibrary::allTracesChanged);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(spy.count(), 0);
}

// Checks what a new state makes of stored values: a port outside 1024 to 65535 or one that is no
// number gives the default 4141, and unusable overrides are left out.
TEST_F(AppStateTest, restoresStoredProxySettings) {
  const struct {
    const char* name;
    // An invalid QVariant stands for a key that was never written.
    QVariant port;
    uint16_t expectedPort;
  } ports[] = {{"absent", QVariant(), 4141},
               {"1023", 1023, 4141},
               {"0", 0, 4141},
               {"70000", 70000, 4141},
               {"1024", 1024, 1024},
               {"65535", 65535, 65535},
               {"text", QStringLiteral("abc"), 4141}};
  for (const auto& c : ports) {
    // Removes the previous row's port, which the "absent" row depends on.
    settings.settings->clear();
    if (c.port.isValid())
      settings.settings->setValue(ProxySettingsKeys::listenPort(), c.port);
    AppState& appState = make();
    EXPECT_EQ(appState.proxy().configuredProxyPort(), c.expectedPort) << c.name;
    // Before any start the active port is simply the configured one.
    EXPECT_EQ(appState.proxy().activeProxyPort(), c.expectedPort) << c.name;
    EXPECT_FALSE(appState.proxy().allowLANConnections());
    EXPECT_TRUE(appState.proxy().providerUpstreamOverrides().empty());
  }

  settings.settings->clear();
  // With the listen port at 5000, the gemini entry below points back at the proxy itself, while
  // the openrouter entry at 4141, the unused default, does not.
  settings.settings->setValue(ProxySettingsKeys::listenPort(), 5000);
  settings.settings->setValue(ProxySettingsKeys::allowLAN(), true);
  settings.settings->setValue(
      ProxySettingsKeys::upstreamOverrides(),
      QVariantMap{{QStringLiteral("anthropic"), QStringLiteral("  https://gw.example.com/a \n")},
                  {QStringLiteral("openai"), QStringLiteral("ftp://nope")},
                  {QStringLiteral("gemini"), QStringLiteral("http://localhost:5000")},
                  {QStringLiteral("openrouter"), QStringLiteral("http://localhost:4141")},
                  {QStringLiteral("custom"), QStringLiteral("https://custom.example.com")}});
  AppState& restored = make();
  EXPECT_EQ(restored.proxy().configuredProxyPort(), 5000);
  EXPECT_TRUE(restored.proxy().allowLANConnections());
  // Two of the five entries survive. The anthropic URL loses its outer spaces and line feed;
  // openai falls to its ftp scheme, gemini to its port, and custom is left out although its URL is
  // well formed.
  const std::map<ProviderKind, QString> expected{{ProviderKind::anthropic, QStringLiteral("https://gw.example.com/a")},
                                                 {ProviderKind::openrouter, QStringLiteral("http://localhost:4141")}};
  EXPECT_EQ(restored.proxy().providerUpstreamOverrides(), expected);
  EXPECT_EQ(restored.proxy().activeUpstreamOverrideCount(), 2);
  EXPECT_TRUE(restored.proxy().isUpstreamOverridden(ProviderKind::openrouter));
  EXPECT_EQ(restored.proxy().effectiveUpstreamDisplay(ProviderKind::anthropic).toStdString(),
            "https://gw.example.com/a");

  // One value that is not text voids every override.
  settings.settings->setValue(ProxySettingsKeys::upstreamOverrides(),
                              QVariantMap{{QStringLiteral("anthropic"), QStringLiteral("https://gw.example.com")},
                                          {QStringLiteral("openai"), 42}});
  EXPECT_TRUE(make().proxy().providerUpstreamOverrides().empty());
}

// While the proxy is stopped there is nothing to bind, so applying means checking the input,
// saving it and saying so in a toast.
TEST_F(AppStateTest, applyWhileStoppedPersistsAllThreeKeys) {
  AppState& appState = make();
  // The continuation below fills this in. The wait is on the future that then() returns, so the
  // value has been written by the time it is read.
  ProxyApplyResult result;
  appState.proxy()
      .applyProxyConfiguration(8080,
                               {{ProviderKind::openai, QStringLiteral("  https://gw.example.com/v1  ")},
                                {ProviderKind::custom, QStringLiteral("https://ignored.example.com")}},
                               true)
      .then([&](ProxyApplyResult r) { result = r; })
      .waitForFinished();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result.port, 8080);
  EXPECT_EQ(appState.proxy().activeProxyPort(), 8080);
  EXPECT_EQ(appState.toastMessage(), QStringLiteral("Saved proxy config (0.0.0.0:8080)"));
  EXPECT_EQ(settings.settings->value(ProxySettingsKeys::listenPort()).toInt(), 8080);
  EXPECT_TRUE(settings.settings->value(ProxySettingsKeys::allowLAN()).toBool());
  const QVariantMap stored = settings.settings->value(ProxySettingsKeys::upstreamOverrides()).toMap();
  // The URL is stored trimmed. The custom entry is dropped without an error, so a successful apply
  // does not mean that every entry was kept.
  EXPECT_EQ(stored, (QVariantMap{{QStringLiteral("openai"), QStringLiteral("https://gw.example.com/v1")}}));

  // A fresh state reads back what was written.
  AppState restored(QuillbrookApp::traceStoreSource(databaseURL), *settings.settings, testing::fastTimings());
  // This state was built next to appState, not in its place, because the failure cases below go on
  // using the first one.
  EXPECT_EQ(restored.proxy().configuredProxyPort(), 8080);
  EXPECT_TRUE(restored.proxy().allowLANConnections());
  EXPECT_EQ(restored.proxy().providerUpstreamOverrides().at(ProviderKind::openai).toStdString(),
            "https://gw.example.com/v1");

  // Validation failures change nothing and save nothing.
  const struct {
    // The first row is one below the lowest port allowed. In the second the upstream uses 9000,
    // the port being applied, and not the saved 8080, so the loop check has to look at the new
    // port.
    uint16_t port;
    std::map<ProviderKind, QString> overrides;
    const char* description;
  } failures[] = {
      {1023, {}, "Port '1023' is invalid. Enter a port number between 1024 and 65535."},
      {9000,
       {{ProviderKind::gemini, QStringLiteral("http://127.0.0.1:9000")}},
       "Gemini upstream cannot point to Quillbrook's own local listener (127.0.0.1:9000)."},
  };
  for (const auto& f : failures) {
    ProxyApplyResult failed;
    appState.proxy()
        .applyProxyConfiguration(f.port, f.overrides, false)
        .then([&](ProxyApplyResult r) { failed = r; })
        .waitForFinished();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorDescription.toStdString(), f.description);
    // Still the port from the first apply, both in memory and in the settings: a refused call
    // leaves no part of itself behind.
    EXPECT_EQ(appState.proxy().configuredProxyPort(), 8080);
    EXPECT_EQ(settings.settings->value(ProxySettingsKeys::listenPort()).toInt(), 8080);
  }
}

// Any address of this machine at the listen port is a self-loop, not only the
// usual loopback spellings: through a direct apply and through the LAN switch,
// which re-applies the stored overrides.
TEST_F(AppStateTest, applyRefusesAnUpstreamOnAnyAddressOfThisMachine) {
  QStringList hosts{QStringLiteral("127.0.0.2"), QStringLiteral("0.0.0.0"), QStringLiteral("[::ffff:127.0.0.1]"),
                    QStringLiteral("LOCALHOST"), QStringLiteral("api.localhost")};
  const QString machine = QHostInfo::localHostName();
  // A machine name may hold characters that a URL does not accept; such a name is left out, since
  // it would be refused for another reason than the loop.
  if (!machine.isEmpty() && QUrl(QStringLiteral("http://") + machine + QStringLiteral(":9000")).isValid())
    hosts << machine;
  for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
    // One outside address is enough. IPv6 addresses are passed over because they would need
    // brackets in the URL, and a machine without a network just tests fewer hosts.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
      hosts << address.toString(); // this machine's own interface, e.g. its LAN address
      break;
    }
  }
  AppState& appState = make();
  // The same text is expected for every host, because it names the proxy's listener and not the
  // address that was typed.
  const char* description = "Gemini upstream cannot point to Quillbrook's own local listener (127.0.0.1:9000).";
  for (const QString& host : hosts) {
    // Adds the host to the message of any check that fails in this round.
    SCOPED_TRACE(host.toStdString());
    ProxyApplyResult failed;
    appState.proxy()
        .applyProxyConfiguration(
            9000, {{ProviderKind::gemini, QStringLiteral("http://") + host + QStringLiteral(":9000")}}, false)
        .then([&](ProxyApplyResult r) { failed = r; })
        .waitForFinished();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorDescription.toStdString(), description);
    EXPECT_EQ(appState.proxy().configuredProxyPort(), 4141);
    // The key does not exist at all: nothing has been saved yet, and a refusal must not write even
    // the default.
    EXPECT_FALSE(settings.settings->contains(ProxySettingsKeys::listenPort()));
  }
  // The same address at another port is a real upstream.
  ProxyApplyResult accepted;
  appState.proxy()
      .applyProxyConfiguration(9000, {{ProviderKind::gemini, QStringLiteral("http://127.0.0.2:9001")}}, false)
      .then([&](ProxyApplyResult r) { accepted = r; })
      .waitForFinished();
  EXPECT_TRUE(accepted.ok()) << accepted.errorDescription.toStdString();

  // An override kept in the settings that loops back blocks the LAN switch, which says why.
  settings.settings->clear();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), 5000);
  settings.settings->setValue(ProxySettingsKeys::upstreamOverrides(),
                              QVariantMap{{QStringLiteral("openai"), QStringLiteral("http://127.0.0.2:5000/v1")}});
  AppState& restored = make();
  // Restoring keeps this override although it leads back to port 5000; the refusal comes when the
  // settings are applied again. Without this check the switch below could succeed merely because
  // the override was gone.
  ASSERT_EQ(restored.proxy().providerUpstreamOverrides().size(), 1u);
  ProxyApplyResult switched;
  restored.proxy().setAllowLANConnections(true).then([&](ProxyApplyResult r) { switched = r; }).waitForFinished();
  EXPECT_FALSE(switched.ok());
  EXPECT_EQ(switched.errorDescription.toStdString(),
            "OpenAI upstream cannot point to Quillbrook's own local listener (127.0.0.1:5000).");
  // The switch stays off in memory and in the settings, so a caller has to show the state's value
  // and not the one it asked for.
  EXPECT_FALSE(restored.proxy().allowLANConnections());
  EXPECT_FALSE(settings.settings->value(ProxySettingsKeys::allowLAN()).toBool());
}

TEST_F(AppStateTest, firstLoadChoosesHomeForAnEmptyStore) {
  AppState& appState = make();
  ASSERT_TRUE(loaded());
  // An empty store has no trace to open, so the first load lands on the home page with nothing
  // selected.
  EXPECT_TRUE(appState.showingHome());
  EXPECT_FALSE(appState.selection().selectedTraceID());

  // Later loads do not repeat the decision.
  seed({makeRecord({.time = 1})});
  // The store now holds a trace, which on a first load would have led to the workbench; staying at
  // home shows that the choice is made once.
  ASSERT_TRUE(loaded());
  EXPECT_EQ(appState.library().allTraces().size(), 1u);
  EXPECT_TRUE(appState.showingHome());
}

TEST_F(AppStateTest, firstLoadWithTracesShowsTheWorkbenchAndSelectsTheOldestMiss) {
  const TraceRecord hit = makeRecord({.time = 1, .cacheRead = 50});
  const TraceRecord miss = makeRecord({.time = 2, .cause = RootCause::ttlExpired});
  const TraceRecord later = makeRecord({.time = 3, .cause = RootCause::toolOrderDrift});
  // Stored out of time order, so the ascending list checked below cannot come from the order of
  // insertion.
  seed({later, hit, miss});
  AppState& appState = make();
  // Set to true first, so that the false after loading is the work of the load and not the initial
  // value.
  appState.setShowingHome(true);
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(appState.showingHome());
  ASSERT_EQ(appState.library().allTraces().size(), 3u);
  EXPECT_EQ(appState.library().allTraces().front()->id, hit.id); // ascending
  // The hit at time 1 is older but is no miss, and the other miss is from time 3, which leaves the
  // one at time 2.
  EXPECT_EQ(appState.selection().selectedTraceID(), miss.id);
  // Listed records come without prompt and headers; the detail loads them.
  EXPECT_FALSE(appState.library().allTraces().front()->canonicalPrompt);
}

TEST_F(AppStateTest, failedLoadRaisesTheBannerAndDefersTheLandingDecision) {
  // A regular file where the database folder should be.
  const std::filesystem::path blocker = databaseURL.parent_path();
  // Creates the folders above, but not the database folder itself, since its name is taken by the
  // file written next.
  std::filesystem::create_directories(blocker.parent_path());
  std::ofstream(blocker.string()) << "not a folder";
  AppState& appState = make();
  // loaded() reports that the load has ended, not that it worked; the error is found in the
  // banner.
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(appState.bannerError());
  EXPECT_TRUE(appState.bannerError()->startsWith(QStringLiteral("Failed to open trace store: ")))
      << appState.bannerError()->toStdString();
  // A store that cannot be opened is not taken for an empty one, so home is not chosen yet.
  EXPECT_FALSE(appState.showingHome());
  EXPECT_FALSE(appState.library().isLoadingDatabase());

  // The same state tries again once the path is free, so one failed opening does not rule out
  // later loads.
  std::filesystem::remove(blocker);
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(appState.showingHome()); // the first successful load decides
}

// The watcher compares the number of traces and the newest id, not the contents. The steps below
// change one, both or neither of them and check what reaches the list.
TEST_F(AppStateTest, watcherPublishesOnlyWhenCountOrNewestIDChanged) {
  TraceRecord first = makeRecord({.session = "w", .time = 1});
  const TraceRecord second = makeRecord({.session = "w", .time = 2, .cause = RootCause::ttlExpired});
  seed({first, second});
  AppState& appState = make();
  ASSERT_TRUE(loaded());
  const auto selection = appState.selection().selectedTraceID();
  appState.library().startDatabaseWatcher();
  // Checks that nothing happens mean little before the watcher has looked at the store, so those
  // below wait for a whole tick.
  testing::WatcherTicks ticks(appState);
  ASSERT_TRUE(ticks.found());

  // Another writer appends a trace: it arrives, the selection stays.
  const TraceRecord third = makeRecord({.session = "w", .time = 3});
  seed({third});
  // No load is called here; the third trace can only come through the watcher.
  ASSERT_TRUE(waitFor([&] { return appState.library().allTraces().size() == 3; }));
  EXPECT_EQ(appState.selection().selectedTraceID(), selection);

  // A trace the proxy stored and handed over live is listed once, whichever comes first.
  const TraceRecord captured = makeRecord({.session = "w", .time = 3.5});
  seed({captured});
  appState.library().handleLiveTrace(std::make_shared<const TraceRecord>(captured));
  // Gives the watcher the chance to add the trace a second time before the four entries are
  // counted.
  ASSERT_TRUE(ticks.waitForWholeTick());
  EXPECT_EQ(appState.library().allTraces().size(), 4u);

  // A rewrite that keeps the count and the newest id is not published.
  QSignalSpy spy(&appState.library(), &TraceLibrary::allTracesChanged);
  // Only the model changes: there are still four traces and the newest is still the captured one,
  // so the watcher sees no difference.
  first.model = "rewritten";
  seed({first});
  ASSERT_TRUE(ticks.waitForWholeTick());
  EXPECT_EQ(spy.count(), 0);
  // The list keeps the old model although the store has the new one. Whoever rewrites stored
  // traces in place has to load again to show them.
  EXPECT_EQ(appState.library().allTraces().front()->model, "claude-sonnet-4");

  // Same count but a different newest trace: published.
  {
    // The block closes this store before the wait. It again ends with four traces, but the newest
    // is now the one from time 4 instead of 3.5, and that id alone triggers the update.
    TraceStore store(databaseURL);
    store.deleteAll();
    store.insertBatch({first, second, third, makeRecord({.session = "w", .time = 4})});
  }
  ASSERT_TRUE(waitFor([&] { return spy.count() > 0; }));
  EXPECT_EQ(appState.library().allTraces().size(), 4u);
  // Publishing takes over the whole list, so the earlier rewrite shows up now as well.
  EXPECT_EQ(appState.library().allTraces().front()->model, "rewritten");
  appState.library().stopDatabaseWatcher();
}

TEST_F(AppStateTest, latestModificationDateSkipsUnreadableFiles) {
  seed({makeRecord({})});
  const std::filesystem::path missing = databaseURL.parent_path() / "missing-wal";
  // One path exists and the other does not: the missing file is skipped and does not spoil the
  // result. When no file can be read there is no date at all, so callers have to handle the empty
  // case.
  const auto date = TraceLibrary::latestModificationDate({databaseURL, missing});
  ASSERT_TRUE(date);
  EXPECT_EQ(*date, std::filesystem::last_write_time(databaseURL));
  EXPECT_FALSE(TraceLibrary::latestModificationDate({missing}));
}

TEST_F(AppStateTest, selectionRepairAfterTheSelectedTraceDisappears) {
  // Both traces read from the cache and have no miss cause, so the rule that prefers the oldest
  // miss does not apply.
  const TraceRecord a = makeRecord({.time = 1, .cacheRead = 5});
  const TraceRecord b = makeRecord({.time = 2, .cacheRead = 5});
  seed({a, b});
  AppState& appState = make();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(appState.selection().selectedTraceID(), b.id); // hits only: the newest
  {
    // Removes the selected trace by way of a second store, which is closed at the end of the
    // block, before the state loads again.
    TraceStore store(databaseURL);
    store.deleteAll();
    store.insertBatch({a});
  }
  ASSERT_TRUE(loaded());
  // The old selection points to a trace that is gone, so it is replaced by one from the new list
  // instead of being left dangling or cleared.
  EXPECT_EQ(appState.selection().selectedTraceID(), a.id);
}

// Asks for two diffs in a row without a wait between them, so the first is outdated before it can
// be published.
TEST_F(AppStateTest, quickSelectionsPublishOnlyTheLastDiff) {
  const TraceRecord a = makeRecord({.session = "d", .time = 1});
  const TraceRecord b = makeRecord({.session = "d", .time = 2, .cause = RootCause::ttlExpired});
  seed({a, b});
  AppState& appState = make();
  ASSERT_TRUE(loaded());
  QSignalSpy spy(&appState.inspector(), &InspectorJobs::currentByteDiffChanged);
  appState.selection().setSelectedTraceID(a.id);
  appState.inspector().computeByteDiffForSelection();
  appState.selection().setSelectedTraceID(b.id);
  appState.inspector().computeByteDiffForSelection();
  ASSERT_TRUE(waitFor([&] { return !appState.inspector().isComputingDiff(); }));
  // The flag already falls when the newest diff is done. Waiting for idle lets the outdated one
  // finish too, so a count of one shows that it was dropped and not just late.
  ASSERT_TRUE(appState.waitForIdle(std::chrono::seconds(10)));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(appState.inspector().currentByteDiffTraceID(), b.id);
  // A diff is handed out only for the trace it was computed for, which keeps b's diff from being
  // shown under a.
  ASSERT_TRUE(appState.inspector().byteDiffFor(b.id));
  EXPECT_FALSE(appState.inspector().byteDiffFor(a.id));
  // In session d, b follows a and so has a turn to be compared with; a is the first turn and has
  // none.
  EXPECT_TRUE(appState.inspector().currentByteDiff()->hasPreviousTurn);
  ASSERT_TRUE(appState.inspector().selectedTraceDetail());
  EXPECT_EQ(appState.inspector().selectedTraceDetail()->id, b.id);
}

TEST_F(AppStateTest, liveIntakeInsertsInOrderAndSelectsOnlyWhenNothingIs) {
  AppState& appState = make();
  const TracePtr newest = makeTrace({.session = "live", .time = 10});
  const TracePtr older = makeTrace({.session = "live", .time = 5});

  // Live traces enter the list within the call itself, so this test needs neither a database load
  // nor a wait.
  appState.library().handleLiveTrace(newest);
  EXPECT_EQ(appState.selection().selectedTraceID(), newest->id);
  // Arrives second but has the earlier time, 5 against 10, so it has to go in at the front and not
  // at the end.
  appState.library().handleLiveTrace(older);
  ASSERT_EQ(appState.library().allTraces().size(), 2u);
  EXPECT_EQ(appState.library().allTraces().front()->id, older->id);
  EXPECT_EQ(appState.selection().selectedTraceID(), newest->id); // an existing selection never moves
  EXPECT_EQ(appState.library().liveCapturedCount(), 2);

  // A known id is neither added nor counted, but selected when nothing is.
  appState.selection().setSelectedTraceID(std::nullopt);
  QSignalSpy spy(&appState.library(), &TraceLibrary::allTracesChanged);
  // This trace is already listed, so the call changes only the selection, which was cleared just
  // before.
  appState.library().handleLiveTrace(older);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(appState.library().liveCapturedCount(), 2);
  EXPECT_EQ(appState.selection().selectedTraceID(), older->id);
}

TEST_F(AppStateTest, navigationFollowsTheVisibleList) {
  AppState& appState = make();
  const TracePtr a = makeTrace({.time = 1});
  const TracePtr b = makeTrace({.time = 2});
  const TracePtr c = makeTrace({.time = 3});
  // Given in ascending time, while the visible list shows the newest first: c, b, a. Next moves
  // down that visible order and previous moves up.
  appState.library().setAllTraces({a, b, c});
  appState.selection().selectNextTrace();
  EXPECT_EQ(appState.selection().selectedTraceID(), c->id); // the top row, newest first
  appState.selection().selectPreviousTrace();
  // c is the top row, so previous has nowhere to go and does not wrap around to the bottom.
  EXPECT_EQ(appState.selection().selectedTraceID(), c->id);
  appState.selection().selectNextTrace();
  appState.selection().selectNextTrace();
  // The three steps go from c to b, to a, and then stay at a, the bottom row.
  appState.selection().selectNextTrace();
  EXPECT_EQ(appState.selection().selectedTraceID(), a->id);
  appState.selection().setSortAscending(true);
  // Turning the order round makes the rows a, b, c and keeps a selected, so next now leads to b.
  appState.selection().selectNextTrace();
  EXPECT_EQ(appState.selection().selectedTraceID(), b->id);
  // A selection the filters hide jumps to the top row.
  appState.selection().setSelectedProvider(ProviderKind::gemini);
  appState.selection().selectNextTrace();
  EXPECT_EQ(appState.selection().selectedTraceID(), b->id); // empty list: nothing happens
}

// The filtered list is kept between calls, so each step changes one input, either a filter or the
// traces, and checks that the next read is not outdated.
TEST_F(AppStateTest, queriesAreCachedPerRevisionAndInputs) {
  AppState& appState = make();
  appState.library().setAllTraces({makeTrace({.session = "alpha", .time = 1}),
                                   makeTrace({.session = "beta", .time = 2, .cause = RootCause::ttlExpired})});
  // Keeps the address, not a copy. The reference stays usable while filters change, but its
  // contents change with them, so a caller that needs the old matches has to copy them.
  const TraceList* first = &appState.selection().filteredTraces();
  EXPECT_EQ(appState.selection().filteredTraces().size(), 2u);
  appState.selection().setMissesOnly(true);
  EXPECT_EQ(appState.selection().filteredTraces().size(), 1u);
  EXPECT_EQ(appState.selection().visibleKPIs().missCount, 1);
  appState.selection().setMissesOnly(false);
  // Outer spaces and case do not matter in a search: this finds the session "alpha".
  appState.selection().setSearchText(QStringLiteral("  ALPHA "));
  EXPECT_EQ(appState.selection().filteredTraces().size(), 1u);
  EXPECT_EQ(&appState.selection().filteredTraces(), first); // one cached list, refreshed in place
  // The filters stay the same here and only the traces change; the cached list still has to grow
  // from one match to two.
  appState.library().handleLiveTrace(makeTrace({.session = "alpha", .time = 3}));
  EXPECT_EQ(appState.selection().filteredTraces().size(), 2u);

  // Typing on narrows the previous matches; the result is that of a fresh query.
  for (const char* typed : {"a", "al", "alp", "alpha", "alphab", "alp", "be", "beta"}) {
    // Going from "a" to "al" can search the previous matches alone. Going from "alphab" back to
    // "alp", or over to "be", has to start from all traces, because the previous matches may lack
    // some that fit the new text.
    appState.selection().setSearchText(QString::fromUtf8(typed));
    const TraceList fresh =
        TraceQueries::filtered(appState.library().allTraces(), {.searchText = QString::fromUtf8(typed)});
    EXPECT_EQ(appState.selection().filteredTraces(), fresh) << typed;
  }
  appState.selection().setSearchText(QString());
  EXPECT_EQ(appState.selection().sessionSummaries().size(), 2u);
  // Two traces of session alpha and one of beta make three, all from the same provider.
  EXPECT_EQ(appState.selection().providerStats().front().traceCount, 3);
}

// Starts two replays in a row with different scopes; the number of traces in the report tells
// which one was published.
TEST_F(AppStateTest, replayScopeAndOnlyTheNewestReportPublishes) {
  const TraceRecord a1 = makeRecord({.session = "a", .time = 1});
  const TraceRecord a2 = makeRecord({.session = "a", .time = 2, .cause = RootCause::ttlExpired});
  const TraceRecord b1 = makeRecord({.session = "b", .time = 3});
  seed({a1, a2, b1});
  AppState& appState = make();
  ASSERT_TRUE(loaded());

  QSignalSpy spy(&appState.inspector(), &InspectorJobs::replayReportChanged);
  appState.inspector().setReplayScopeCurrentSessionOnly(true);
  appState.selection().setSelectedTraceID(std::nullopt);
  appState.selection().setSelectedSessionID(std::nullopt);
  // The scope is limited to the current session, but nothing is selected that could name one, so
  // this run takes all three traces.
  appState.inspector().runShadowReplay(); // neither session nor trace: all traces
  // A session id joins the provider and the session key with a bar, so equal keys of two providers
  // stay apart.
  appState.selection().setSelectedSessionID("anthropic|a");
  appState.inspector().runShadowReplay();
  ASSERT_TRUE(waitFor([&] { return !appState.inspector().isSimulatingReplay(); }));
  ASSERT_TRUE(appState.waitForIdle(std::chrono::seconds(10)));
  ASSERT_TRUE(appState.inspector().replayReport());
  // Two traces belong to session a; a 3 here would be the report of the first, outdated run.
  EXPECT_EQ(appState.inspector().replayReport()->traceCount, 2);
  EXPECT_EQ(spy.count(), 1);

  // A scope without traces clears the report and the running flag.
  appState.selection().setSelectedSessionID("openai|none");
  // With no traces to replay no work starts, so the report is gone and the flag is down as soon as
  // the call returns.
  appState.inspector().runShadowReplay();
  EXPECT_FALSE(appState.inspector().replayReport());
  EXPECT_FALSE(appState.inspector().isSimulatingReplay());
}

TEST_F(AppStateTest, replayUsesTheStoredPromptsOfListedTraces) {
  seed(DemoGenerator::generate18TurnDemoTraces(testing::at(1'700'000'000)));
  AppState& appState = make();
  ASSERT_TRUE(loaded());
  // The listed traces carry no prompts, so the replay has to fetch them from the store itself;
  // otherwise it would have no text to work on.
  ASSERT_FALSE(appState.library().allTraces().front()->canonicalPrompt);
  appState.inspector().runShadowReplay();
  ASSERT_TRUE(waitFor([&] { return !appState.inspector().isSimulatingReplay(); }));
  ASSERT_TRUE(appState.inspector().replayReport());

  // These options have to match the ones the inspector uses when nothing was changed, or the two
  // reports could not be equal.
  const ShadowReplayOptions options{true, true, true, std::nullopt};
  const ShadowReplayReport expected =
      ShadowReplayEngine::simulate(TraceStore(databaseURL).fetchTraces(std::nullopt, true), options);
  // The expected report comes from calling the engine directly on the stored traces, so this tests
  // how the inspector feeds the engine and not the engine's own figures.
  EXPECT_EQ(*appState.inspector().replayReport(), expected);
  // Two reports that found nothing would be equal as well, so at least one finding is required.
  EXPECT_GT(appState.inspector().replayReport()->fixedDynamicTimestampCount, 0);
}

} // namespace
} // namespace quillbrook
