/*
 * Exercises an AppState end to end against a temporary trace database and a temporary settings
 * store, checking the signals it emits, the values it exposes and the keys it writes. A typical
 * test seeds the store or the settings, calls make() to build the state, and calls loaded() to
 * reload from disk and run the event loop until loading ends. Work that finishes in the background
 * is awaited with waitFor() or waitForIdle() before its outcome is checked. Each make() replaces
 * the fixture's previous state, so a reference from an earlier call dangles afterwards.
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

// GoogleTest builds a new fixture for each test, so no database, setting or selection carries over
// between tests. StateFixture declares the state last, so it is destroyed before the settings and
// the folder it works on.
class AppStateTest : public ::testing::Test, public testing::StateFixture {};

TEST_F(AppStateTest, equalWritesNotifyNobody) {
  AppState& state = make();
  const struct {
    const char* name;
    void (AppState::*signal)();
    // Must store the same value on every call. The trace case therefore draws its random id once,
    // in the capture; drawing it in the body would make each of the three writes a real change.
    std::function<void()> write;
  } cases[] = {
      {"searchText", &AppState::searchTextChanged, [&] { state.setSearchText(QStringLiteral("q")); }},
      {"missesOnly", &AppState::missesOnlyChanged, [&] { state.setMissesOnly(true); }},
      {"selectedProvider", &AppState::selectedProviderChanged,
       [&] { state.setSelectedProvider(ProviderKind::gemini); }},
      {"selectedSessionID", &AppState::selectedSessionIDChanged, [&] { state.setSelectedSessionID("openai|x"); }},
      {"selectedTraceID", &AppState::selectedTraceIDChanged,
       [&, id = UUID::random()] { state.setSelectedTraceID(id); }},
      {"selectedInspectorTab", &AppState::selectedInspectorTabChanged,
       [&] { state.setSelectedInspectorTab(InspectorTab::shadowReplay); }},
      {"ciMaxWastedUSD", &AppState::ciMaxWastedUSDChanged, [&] { state.setCiMaxWastedUSD(2.5); }},
      {"bannerError", &AppState::bannerErrorChanged, [&] { state.setBannerError(QStringLiteral("x")); }},
      {"showingHome", &AppState::showingHomeChanged, [&] { state.setShowingHome(true); }},
  };
  for (const auto& c : cases) {
    // Created inside the loop, so it hears only this row's writes. All rows share one state, and
    // values written by earlier rows stay in place.
    QSignalSpy spy(&state, c.signal);
    c.write();
    c.write();
    c.write();
    // The first write differs from the initial value and emits; the second and third find the
    // value already there.
    EXPECT_EQ(spy.count(), 1) << c.name;
  }

  // Searching back and forth notifies each real change once.
  QSignalSpy search(&state, &AppState::searchTextChanged);
  // The table left "q" as the search text, so the first clearing is a change and the second is
  // not.
  state.setSearchText(QString());
  state.setSearchText(QString());
  EXPECT_EQ(search.count(), 1);

  // NaN is unequal to itself: a NaN over a NaN still notifies.
  QSignalSpy threshold(&state, &AppState::ciMinHitRateChanged);
  state.setCiMinHitRate(std::nan(""));
  state.setCiMinHitRate(std::nan(""));
  EXPECT_EQ(threshold.count(), 2);

  // An absent diff stored over an absent diff is no change.
  QSignalSpy diff(&state, &AppState::currentByteDiffChanged);
  // The table also left a random id selected. Without a selection there is nothing to compare, so
  // the computation ends inside the call and the running flag can be checked without turning the
  // event loop.
  state.setSelectedTraceID(std::nullopt);
  state.computeByteDiffForSelection();
  EXPECT_EQ(diff.count(), 0);
  EXPECT_FALSE(state.isComputingDiff());
}

TEST_F(AppStateTest, identicalReloadPublishesNothing) {
  seed({makeRecord({.time = 1}), makeRecord({.time = 2})});
  AppState& state = make();
  ASSERT_TRUE(loaded());
  // Attached after the first load, whose publication is expected. The second load reads the same
  // two rows and must stay silent.
  QSignalSpy spy(&state, &AppState::allTracesChanged);
  ASSERT_TRUE(loaded());
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(AppStateTest, restoresStoredProxySettings) {
  const struct {
    const char* name;
    QVariant port;
    // Ports from 1024 to 65535 are accepted and anything else falls back to 4141. The value 70000
    // shows why the range must be checked before narrowing: cut to 16 bits it would become 4464,
    // which looks valid.
    uint16_t expectedPort;
  } ports[] = {{"absent", QVariant(), 4141},
               {"1023", 1023, 4141},
               {"0", 0, 4141},
               {"70000", 70000, 4141},
               {"1024", 1024, 1024},
               {"65535", 65535, 65535},
               {"text", QStringLiteral("abc"), 4141}};
  for (const auto& c : ports) {
    // Removes the port of the previous row; otherwise the "absent" kind of case would depend on
    // the order of the table.
    settings.settings->clear();
    // An invalid QVariant stands for a key that was never written, which differs from a stored 0.
    if (c.port.isValid())
      settings.settings->setValue(ProxySettingsKeys::listenPort(), c.port);
    // The settings are read while the state is built, so every row needs a new one.
    AppState& state = make();
    EXPECT_EQ(state.configuredProxyPort(), c.expectedPort) << c.name;
    EXPECT_EQ(state.activeProxyPort(), c.expectedPort) << c.name;
    EXPECT_FALSE(state.allowLANConnections());
    EXPECT_TRUE(state.providerUpstreamOverrides().empty());
  }

  settings.settings->clear();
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
  EXPECT_EQ(restored.configuredProxyPort(), 5000);
  EXPECT_TRUE(restored.allowLANConnections());
  // Two of the five entries survive. The anthropic URL is trimmed, and the openrouter URL stays
  // because its port 4141 is not the listen port. The ftp scheme, the gemini URL at the listen
  // port 5000 and the entry for custom, although a well-formed https URL, are dropped.
  const std::map<ProviderKind, QString> expected{{ProviderKind::anthropic, QStringLiteral("https://gw.example.com/a")},
                                                 {ProviderKind::openrouter, QStringLiteral("http://localhost:4141")}};
  EXPECT_EQ(restored.providerUpstreamOverrides(), expected);
  EXPECT_EQ(restored.activeUpstreamOverrideCount(), 2);
  EXPECT_TRUE(restored.isUpstreamOverridden(ProviderKind::openrouter));
  EXPECT_EQ(restored.effectiveUpstreamDisplay(ProviderKind::anthropic).toStdString(), "https://gw.example.com/a");

  // One value that is not text voids every override.
  settings.settings->setValue(ProxySettingsKeys::upstreamOverrides(),
                              QVariantMap{{QStringLiteral("anthropic"), QStringLiteral("https://gw.example.com")},
                                          {QStringLiteral("openai"), 42}});
  // This call destroys the state behind `restored`, so that reference must not be used from here
  // on.
  EXPECT_TRUE(make().providerUpstreamOverrides().empty());
}

TEST_F(AppStateTest, applyWhileStoppedPersistsAllThreeKeys) {
  AppState& state = make();
  ProxyApplyResult result;
  // The wait is on the future returned by then(), not on the first one, so the lambda has stored
  // its result before the checks read it. Waiting blocks this thread without running the event
  // loop, so the apply must be able to finish without it.
  state
      .applyProxyConfiguration(8080,
                               {{ProviderKind::openai, QStringLiteral("  https://gw.example.com/v1  ")},
                                {ProviderKind::custom, QStringLiteral("https://ignored.example.com")}},
                               true)
      .then([&](ProxyApplyResult r) { result = r; })
      .waitForFinished();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result.port, 8080);
  EXPECT_EQ(state.activeProxyPort(), 8080);
  // With LAN access on, the toast shows the wildcard address instead of 127.0.0.1.
  EXPECT_EQ(state.toastMessage(), QStringLiteral("Saved proxy config (0.0.0.0:8080)"));
  EXPECT_EQ(settings.settings->value(ProxySettingsKeys::listenPort()).toInt(), 8080);
  EXPECT_TRUE(settings.settings->value(ProxySettingsKeys::allowLAN()).toBool());
  const QVariantMap stored = settings.settings->value(ProxySettingsKeys::upstreamOverrides()).toMap();
  // The URL is saved trimmed, and the entry for custom is left out without failing the apply.
  EXPECT_EQ(stored, (QVariantMap{{QStringLiteral("openai"), QStringLiteral("https://gw.example.com/v1")}}));

  // A fresh state reads back what was written.
  AppState restored(databaseURL, *settings.settings, testing::fastTimings());
  // This second state is built directly because make() would destroy `state`, which the failure
  // cases below still use.
  EXPECT_EQ(restored.configuredProxyPort(), 8080);
  EXPECT_TRUE(restored.allowLANConnections());
  EXPECT_EQ(restored.providerUpstreamOverrides().at(ProviderKind::openai).toStdString(), "https://gw.example.com/v1");

  // Validation failures change nothing and save nothing.
  const struct {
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
    state.applyProxyConfiguration(f.port, f.overrides, false)
        .then([&](ProxyApplyResult r) { failed = r; })
        .waitForFinished();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorDescription.toStdString(), f.description);
    // 8080 comes from the successful apply above. Both the value in memory and the stored one must
    // survive a refusal.
    EXPECT_EQ(state.configuredProxyPort(), 8080);
    EXPECT_EQ(settings.settings->value(ProxySettingsKeys::listenPort()).toInt(), 8080);
  }
}

// Any address of this machine at the listen port is a self-loop, not only the
// usual loopback spellings: through a direct apply and through the LAN switch,
// which re-applies the stored overrides.
TEST_F(AppStateTest, applyRefusesAnUpstreamOnAnyAddressOfThisMachine) {
  // Covers another address of the loopback range, the wildcard address, an IPv4 loopback mapped
  // into IPv6, a different letter case and a name below localhost.
  QStringList hosts{QStringLiteral("127.0.0.2"), QStringLiteral("0.0.0.0"), QStringLiteral("[::ffff:127.0.0.1]"),
                    QStringLiteral("LOCALHOST"), QStringLiteral("api.localhost")};
  const QString machine = QHostInfo::localHostName();
  // A machine name that cannot form a valid URL would be refused for another reason and fail the
  // message check, so it is left out.
  if (!machine.isEmpty() && QUrl(QStringLiteral("http://") + machine + QStringLiteral(":9000")).isValid())
    hosts << machine;
  for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
    // One external IPv4 address is enough. A machine without any adds nothing here, and the fixed
    // spellings are still tested.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()) {
      hosts << address.toString(); // this machine's own interface, e.g. its LAN address
      break;
    }
  }
  AppState& state = make();
  const char* description = "Gemini upstream cannot point to Quillbrook's own local listener (127.0.0.1:9000).";
  for (const QString& host : hosts) {
    SCOPED_TRACE(host.toStdString());
    ProxyApplyResult failed;
    state
        .applyProxyConfiguration(
            9000, {{ProviderKind::gemini, QStringLiteral("http://") + host + QStringLiteral(":9000")}}, false)
        .then([&](ProxyApplyResult r) { failed = r; })
        .waitForFinished();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorDescription.toStdString(), description);
    // Nothing is kept from a refused apply, so the default port remains and the next host starts
    // from the same state.
    EXPECT_EQ(state.configuredProxyPort(), 4141);
    EXPECT_FALSE(settings.settings->contains(ProxySettingsKeys::listenPort()));
  }
  // The same address at another port is a real upstream.
  ProxyApplyResult accepted;
  // Only the port differs from the refused cases, 9001 against 9000, so the host alone is no
  // reason to refuse. This apply succeeds and saves its values, which is why the settings are
  // cleared next.
  state.applyProxyConfiguration(9000, {{ProviderKind::gemini, QStringLiteral("http://127.0.0.2:9001")}}, false)
      .then([&](ProxyApplyResult r) { accepted = r; })
      .waitForFinished();
  EXPECT_TRUE(accepted.ok()) << accepted.errorDescription.toStdString();

  // An override kept in the settings that loops back blocks the LAN switch, which says why.
  settings.settings->clear();
  settings.settings->setValue(ProxySettingsKeys::listenPort(), 5000);
  settings.settings->setValue(ProxySettingsKeys::upstreamOverrides(),
                              QVariantMap{{QStringLiteral("openai"), QStringLiteral("http://127.0.0.2:5000/v1")}});
  AppState& restored = make();
  ASSERT_EQ(restored.providerUpstreamOverrides().size(), 1u);
  ProxyApplyResult switched;
  restored.setAllowLANConnections(true).then([&](ProxyApplyResult r) { switched = r; }).waitForFinished();
  EXPECT_FALSE(switched.ok());
  EXPECT_EQ(switched.errorDescription.toStdString(),
            "OpenAI upstream cannot point to Quillbrook's own local listener (127.0.0.1:5000).");
  EXPECT_FALSE(restored.allowLANConnections());
  // The cleared store holds no LAN key, and a missing key reads as false, so this fails only if
  // the refused switch was saved.
  EXPECT_FALSE(settings.settings->value(ProxySettingsKeys::allowLAN()).toBool());
}

TEST_F(AppStateTest, firstLoadChoosesHomeForAnEmptyStore) {
  AppState& state = make();
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(state.showingHome());
  EXPECT_FALSE(state.selectedTraceID());

  // Later loads do not repeat the decision.
  seed({makeRecord({.time = 1})});
  // A first load that finds traces closes the home view; this second one lists the new trace and
  // leaves the view alone.
  ASSERT_TRUE(loaded());
  EXPECT_EQ(state.allTraces().size(), 1u);
  EXPECT_TRUE(state.showingHome());
}

TEST_F(AppStateTest, firstLoadWithTracesShowsTheWorkbenchAndSelectsTheOldestMiss) {
  const TraceRecord hit = makeRecord({.time = 1, .cacheRead = 50});
  // Both this trace and the next are misses. The one at time 2 must win over the one at time 3,
  // and over the earlier hit at time 1.
  const TraceRecord miss = makeRecord({.time = 2, .cause = RootCause::ttlExpired});
  const TraceRecord later = makeRecord({.time = 3, .cause = RootCause::toolOrderDrift});
  // Seeded out of time order, so the ascending list cannot come from insertion order.
  seed({later, hit, miss});
  AppState& state = make();
  // The flag starts out false; raising it first makes the load responsible for lowering it.
  state.setShowingHome(true);
  ASSERT_TRUE(loaded());
  EXPECT_FALSE(state.showingHome());
  ASSERT_EQ(state.allTraces().size(), 3u);
  EXPECT_EQ(state.allTraces().front()->id, hit.id); // ascending
  EXPECT_EQ(state.selectedTraceID(), miss.id);
  // Listed records come without prompt and headers; the detail loads them.
  EXPECT_FALSE(state.allTraces().front()->canonicalPrompt);
}

TEST_F(AppStateTest, failedLoadRaisesTheBannerAndDefersTheLandingDecision) {
  // A regular file where the database folder should be.
  const std::filesystem::path blocker = databaseURL.parent_path();
  std::filesystem::create_directories(blocker.parent_path());
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // load tries to use its path as a folder.
  std::ofstream(blocker.string()) << "not a folder";
  AppState& state = make();
  // loaded() reports only that loading has ended, so it is true after a failed load too. The
  // failure itself shows in the banner.
  ASSERT_TRUE(loaded());
  ASSERT_TRUE(state.bannerError());
  EXPECT_TRUE(state.bannerError()->startsWith(QStringLiteral("Failed to open trace store: ")))
      << state.bannerError()->toStdString();
  EXPECT_FALSE(state.showingHome());
  EXPECT_FALSE(state.isLoadingDatabase());

  // With the file gone the store can be opened. It holds no traces, so the postponed decision
  // falls on the home view.
  std::filesystem::remove(blocker);
  ASSERT_TRUE(loaded());
  EXPECT_TRUE(state.showingHome()); // the first successful load decides
}

TEST_F(AppStateTest, watcherPublishesOnlyWhenCountOrNewestIDChanged) {
  TraceRecord first = makeRecord({.session = "w", .time = 1});
  const TraceRecord second = makeRecord({.session = "w", .time = 2, .cause = RootCause::ttlExpired});
  seed({first, second});
  AppState& state = make();
  ASSERT_TRUE(loaded());
  // The first load selected `second`, the only miss. It is remembered to show that arriving traces
  // do not move the selection.
  const auto selection = state.selectedTraceID();
  state.startDatabaseWatcher();

  // Another writer appends a trace: it arrives, the selection stays.
  const TraceRecord third = makeRecord({.session = "w", .time = 3});
  // seed() opens its own TraceStore, so to the state this is a write by someone else that only the
  // watcher can notice.
  seed({third});
  ASSERT_TRUE(waitFor([&] { return state.allTraces().size() == 3; }));
  EXPECT_EQ(state.selectedTraceID(), selection);

  // A trace the proxy stored and handed over live is listed once, whichever comes first.
  const TraceRecord captured = makeRecord({.session = "w", .time = 3.5});
  seed({captured});
  state.handleLiveTrace(std::make_shared<const TraceRecord>(captured));
  // 300 ms leaves room for several watcher periods of 40 ms, so the stored copy has time to arrive
  // beside the live one and show up as a duplicate.
  QTest::qWait(300);
  EXPECT_EQ(state.allTraces().size(), 4u);

  // A rewrite that keeps the count and the newest id is not published.
  QSignalSpy spy(&state, &AppState::allTracesChanged);
  first.model = "rewritten";
  seed({first});
  // An absence cannot be waited for as a condition, so a fixed span covering several watcher
  // periods is used.
  QTest::qWait(400);
  EXPECT_EQ(spy.count(), 0);
  // The list still shows the old model; the rewritten one appears only with the next publication
  // below.
  EXPECT_EQ(state.allTraces().front()->model, "claude-sonnet-4");

  // Same count but a different newest trace: published.
  {
    TraceStore store(databaseURL);
    store.deleteAll();
    // The count stays at four because the trace at 3.5 gives way to one at 4, leaving the newest
    // id as the only trigger. The block ends the life of this store before the wait starts.
    store.insertBatch({first, second, third, makeRecord({.session = "w", .time = 4})});
  }
  ASSERT_TRUE(waitFor([&] { return spy.count() > 0; }));
  EXPECT_EQ(state.allTraces().size(), 4u);
  EXPECT_EQ(state.allTraces().front()->model, "rewritten");
  state.stopDatabaseWatcher();
}

TEST_F(AppStateTest, latestModificationDateSkipsUnreadableFiles) {
  seed({makeRecord({})});
  // Never created, so reading its time fails. That must not hide the date of the file that does
  // exist.
  const std::filesystem::path missing = databaseURL.parent_path() / "missing-wal";
  const auto date = AppState::latestModificationDate({databaseURL, missing});
  ASSERT_TRUE(date);
  EXPECT_EQ(*date, std::filesystem::last_write_time(databaseURL));
  // With no readable file the result is empty rather than some default date.
  EXPECT_FALSE(AppState::latestModificationDate({missing}));
}

TEST_F(AppStateTest, selectionRepairAfterTheSelectedTraceDisappears) {
  const TraceRecord a = makeRecord({.time = 1, .cacheRead = 5});
  const TraceRecord b = makeRecord({.time = 2, .cacheRead = 5});
  seed({a, b});
  AppState& state = make();
  ASSERT_TRUE(loaded());
  EXPECT_EQ(state.selectedTraceID(), b.id); // hits only: the newest
  {
    // Removes b from under the state by emptying the store and writing back only a.
    TraceStore store(databaseURL);
    store.deleteAll();
    store.insertBatch({a});
  }
  ASSERT_TRUE(loaded());
  // The selected id is no longer listed after the reload, so the selection moves to the trace that
  // remains.
  EXPECT_EQ(state.selectedTraceID(), a.id);
}

TEST_F(AppStateTest, quickSelectionsPublishOnlyTheLastDiff) {
  const TraceRecord a = makeRecord({.session = "d", .time = 1});
  const TraceRecord b = makeRecord({.session = "d", .time = 2, .cause = RootCause::ttlExpired});
  seed({a, b});
  AppState& state = make();
  ASSERT_TRUE(loaded());
  QSignalSpy spy(&state, &AppState::currentByteDiffChanged);
  // No event loop turn lies between the two selections, so the first result cannot be published
  // before the second request replaces it.
  state.setSelectedTraceID(a.id);
  state.computeByteDiffForSelection();
  state.setSelectedTraceID(b.id);
  state.computeByteDiffForSelection();
  ASSERT_TRUE(waitFor([&] { return !state.isComputingDiff(); }));
  // The flag alone does not show that the replaced job has ended. Waiting for idle gives a late
  // result from it the chance to be counted by the spy.
  ASSERT_TRUE(state.waitForIdle(std::chrono::seconds(10)));
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(state.currentByteDiffTraceID(), b.id);
  ASSERT_TRUE(state.byteDiffFor(b.id));
  // Asking for a trace other than the one the current diff belongs to gives nothing, so an
  // outdated diff is not shown for it.
  EXPECT_FALSE(state.byteDiffFor(a.id));
  // In session d the trace at time 1 comes before b, so b has a turn to compare with.
  EXPECT_TRUE(state.currentByteDiff()->hasPreviousTurn);
  ASSERT_TRUE(state.selectedTraceDetail());
  EXPECT_EQ(state.selectedTraceDetail()->id, b.id);
}

TEST_F(AppStateTest, liveIntakeInsertsInOrderAndSelectsOnlyWhenNothingIs) {
  AppState& state = make();
  const TracePtr newest = makeTrace({.session = "live", .time = 10});
  const TracePtr older = makeTrace({.session = "live", .time = 5});

  state.handleLiveTrace(newest);
  EXPECT_EQ(state.selectedTraceID(), newest->id);
  state.handleLiveTrace(older);
  ASSERT_EQ(state.allTraces().size(), 2u);
  // The trace at time 5 arrived second but is listed first: intake places traces by time, not by
  // arrival.
  EXPECT_EQ(state.allTraces().front()->id, older->id);
  EXPECT_EQ(state.selectedTraceID(), newest->id); // an existing selection never moves
  EXPECT_EQ(state.liveCapturedCount(), 2);

  // A known id is neither added nor counted, but selected when nothing is.
  state.setSelectedTraceID(std::nullopt);
  QSignalSpy spy(&state, &AppState::allTracesChanged);
  state.handleLiveTrace(older);
  EXPECT_EQ(spy.count(), 0);
  EXPECT_EQ(state.liveCapturedCount(), 2);
  EXPECT_EQ(state.selectedTraceID(), older->id);
}

TEST_F(AppStateTest, navigationFollowsTheVisibleList) {
  AppState& state = make();
  const TracePtr a = makeTrace({.time = 1});
  const TracePtr b = makeTrace({.time = 2});
  const TracePtr c = makeTrace({.time = 3});
  // Sets the list directly, so no database or load is involved and nothing is selected yet.
  state.setAllTraces({a, b, c});
  state.selectNextTrace();
  EXPECT_EQ(state.selectedTraceID(), c->id); // the top row, newest first
  // Already on the top row, so stepping back stays there instead of wrapping to the end.
  state.selectPreviousTrace();
  EXPECT_EQ(state.selectedTraceID(), c->id);
  // Three steps for two remaining rows: c to b, b to a, and the last one stays on a.
  state.selectNextTrace();
  state.selectNextTrace();
  state.selectNextTrace();
  EXPECT_EQ(state.selectedTraceID(), a->id);
  // The visible order is now a, b, c, so the step after a leads to b, where it led nowhere before.
  state.setSortAscending(true);
  state.selectNextTrace();
  EXPECT_EQ(state.selectedTraceID(), b->id);
  // A selection the filters hide jumps to the top row.
  state.setSelectedProvider(ProviderKind::gemini);
  state.selectNextTrace();
  // All three traces are anthropic, so the gemini filter leaves no row to move to and the
  // selection keeps its value.
  EXPECT_EQ(state.selectedTraceID(), b->id); // empty list: nothing happens
}

TEST_F(AppStateTest, queriesAreCachedPerRevisionAndInputs) {
  AppState& state = make();
  state.setAllTraces({makeTrace({.session = "alpha", .time = 1}),
                      makeTrace({.session = "beta", .time = 2, .cause = RootCause::ttlExpired})});
  // The address is kept to show later that refreshing reuses the same list object. A caller
  // holding this reference therefore sees its contents change after the next query.
  const TraceList* first = &state.filteredTraces();
  EXPECT_EQ(state.filteredTraces().size(), 2u);
  state.setMissesOnly(true);
  EXPECT_EQ(state.filteredTraces().size(), 1u);
  // The figures follow the filters: one miss is visible.
  EXPECT_EQ(state.visibleKPIs().missCount, 1);
  state.setMissesOnly(false);
  // Surrounding blanks and letter case are ignored, so this finds the session "alpha" and not
  // "beta".
  state.setSearchText(QStringLiteral("  ALPHA "));
  EXPECT_EQ(state.filteredTraces().size(), 1u);
  EXPECT_EQ(&state.filteredTraces(), first); // one cached list, refreshed in place
  // The search text is unchanged, so only the new data can invalidate the cached list. A cache
  // keyed by the inputs alone would still answer 1.
  state.handleLiveTrace(makeTrace({.session = "alpha", .time = 3}));
  EXPECT_EQ(state.filteredTraces().size(), 2u);

  // Typing on narrows the previous matches; the result is that of a fresh query.
  for (const char* typed : {"a", "al", "alp", "alpha", "alphab", "alp", "be", "beta"}) {
    // "alphab" extends the text before it, while the step back to "alp" and the jump to "be" do
    // not. Narrowing the previous matches there would lose traces, so those steps must start from
    // the whole list.
    state.setSearchText(QString::fromUtf8(typed));
    const TraceList fresh = TraceQueries::filtered(state.allTraces(), {.searchText = QString::fromUtf8(typed)});
    EXPECT_EQ(state.filteredTraces(), fresh) << typed;
  }
  state.setSearchText(QString());
  EXPECT_EQ(state.sessionSummaries().size(), 2u);
  // Two seeded traces and one live one, all from the same provider.
  EXPECT_EQ(state.providerStats().front().traceCount, 3);
}

TEST_F(AppStateTest, replayScopeAndOnlyTheNewestReportPublishes) {
  const TraceRecord a1 = makeRecord({.session = "a", .time = 1});
  const TraceRecord a2 = makeRecord({.session = "a", .time = 2, .cause = RootCause::ttlExpired});
  const TraceRecord b1 = makeRecord({.session = "b", .time = 3});
  seed({a1, a2, b1});
  AppState& state = make();
  ASSERT_TRUE(loaded());

  QSignalSpy spy(&state, &AppState::replayReportChanged);
  state.setReplayScopeCurrentSessionOnly(true);
  state.setSelectedTraceID(std::nullopt);
  state.setSelectedSessionID(std::nullopt);
  state.runShadowReplay(); // neither session nor trace: all traces
  // A session id joins the provider and the session key with a bar, so this matches a1 and a2
  // only.
  state.setSelectedSessionID("anthropic|a");
  state.runShadowReplay();
  ASSERT_TRUE(waitFor([&] { return !state.isSimulatingReplay(); }));
  // The replaced run over all three traces may still be working. Its late report would raise the
  // signal count above one or change the trace count from 2 to 3.
  ASSERT_TRUE(state.waitForIdle(std::chrono::seconds(10)));
  ASSERT_TRUE(state.replayReport());
  EXPECT_EQ(state.replayReport()->traceCount, 2);
  EXPECT_EQ(spy.count(), 1);

  // A scope without traces clears the report and the running flag.
  state.setSelectedSessionID("openai|none");
  // Nothing matches this scope, so the report is cleared within the call and no wait is needed.
  state.runShadowReplay();
  EXPECT_FALSE(state.replayReport());
  EXPECT_FALSE(state.isSimulatingReplay());
}

TEST_F(AppStateTest, replayUsesTheStoredPromptsOfListedTraces) {
  seed(DemoGenerator::generate18TurnDemoTraces(testing::at(1'700'000'000)));
  AppState& state = make();
  ASSERT_TRUE(loaded());
  // Listed records carry no prompt. Without this guard the test could pass without showing that
  // the replay fetched the stored ones.
  ASSERT_FALSE(state.allTraces().front()->canonicalPrompt);
  state.runShadowReplay();
  ASSERT_TRUE(waitFor([&] { return !state.isSimulatingReplay(); }));
  ASSERT_TRUE(state.replayReport());

  // Has to equal the options the state uses by default, since this test changes none of them.
  const ShadowReplayOptions options{true, true, true, std::nullopt};
  const ShadowReplayReport expected =
      ShadowReplayEngine::simulate(TraceStore(databaseURL).fetchTraces(std::nullopt, true), options);
  EXPECT_EQ(*state.replayReport(), expected);
  // Shows that the equality above did not merely compare two reports in which nothing was found.
  EXPECT_GT(state.replayReport()->fixedDynamicTimestampCount, 0);
}

} // namespace
} // namespace quillbrook
