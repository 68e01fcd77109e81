// Demo load, clearing, toasts, clipboard texts and the bundle export.

#include "AppTestSupport.h"
#include "platform/Pasteboard.h"
#include "platform/SaveFileChooser.h"
#include "state/AppState.h"
#include "state/ExportScan.h"
#include "store/DemoGenerator.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quillbrook {
namespace {

using testing::makeRecord;
using testing::makeTrace;

class AppStateOperationsTest : public ::testing::Test, public testing::StateFixture {
protected:
  void SetUp() override {
    make();
    pasteboard = std::make_shared<RecordingPasteboard>();
    state->exports().setPasteboard(pasteboard);
  }

  bool idle() {
    return waitFor([&] { return !state->library().isWorking(); });
  }

  size_t demoCount() const {
    return static_cast<size_t>(
        std::count_if(state->library().allTraces().begin(), state->library().allTraces().end(), [](const TracePtr& t) {
          const auto& keys = DemoGenerator::kDemoSessionKeys;
          return std::find(keys.begin(), keys.end(), t->sessionKey) != keys.end();
        }));
  }

  std::shared_ptr<RecordingPasteboard> pasteboard;
};

TEST_F(AppStateOperationsTest, demoLoadTwiceKeepsOneDemoSetAndOtherTraces) {
  const TraceRecord mine = makeRecord({.session = "my-agent", .time = 1'000});
  // A live capture that happens to use a demo session key goes with the demo.
  const TraceRecord lookalike =
      makeRecord({.provider = ProviderKind::gemini, .session = "claude-code-repo-refactor", .time = 2'000});
  seed({mine, lookalike});
  ASSERT_TRUE(loaded());
  state->selection().setSearchText(QStringLiteral("keep me"));
  state->selection().setSelectedProvider(ProviderKind::openai);
  state->selection().setMissesOnly(true);
  state->setShowingHome(true);
  state->setBannerError(QStringLiteral("old"));

  for (int round = 0; round < 2; ++round) {
    state->library().loadDemoDataset();
    state->library().loadDemoDataset(); // ignored while the first runs
    ASSERT_TRUE(idle());
    EXPECT_EQ(state->library().allTraces().size(), 19u) << round;
    EXPECT_EQ(demoCount(), 18u);
    EXPECT_EQ(state->library().allTraces().front()->id, mine.id); // oldest first
  }
  EXPECT_FALSE(state->bannerError());
  EXPECT_FALSE(state->selection().selectedProvider());
  EXPECT_FALSE(state->selection().missesOnly());
  EXPECT_FALSE(state->showingHome());
  EXPECT_EQ(state->selection().searchText(), QStringLiteral("keep me"));
  ASSERT_TRUE(state->selection().selectedTrace());
  EXPECT_EQ(state->selection().selectedTrace()->diff.rootCause, RootCause::dynamicTimestampInSystem);
  EXPECT_EQ(state->toastMessage(),
            QStringLiteral("Loaded 18-turn multi-provider demo dataset (4 sessions, 7 root causes)"));

  // What the state shows is what the store holds.
  TraceStore store(databaseURL);
  EXPECT_EQ(store.count(), 19);
}

TEST_F(AppStateOperationsTest, failuresRaiseTheirBanners) {
  // A regular file where the database folder should be makes every store call fail.
  std::filesystem::create_directories(databaseURL.parent_path().parent_path());
  std::ofstream(databaseURL.parent_path().string()) << "x";

  state->library().loadDemoDataset();
  ASSERT_TRUE(idle());
  ASSERT_TRUE(state->bannerError());
  EXPECT_TRUE(state->bannerError()->startsWith(QStringLiteral("Failed to generate demo dataset: ")));
  EXPECT_FALSE(state->toastMessage());

  state->library().handleLiveTrace(makeTrace({}));
  state->library().clearAllTraces();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(state->bannerError()->startsWith(QStringLiteral("Failed to clear traces: ")));
  EXPECT_EQ(state->library().allTraces().size(), 1u);
}

TEST_F(AppStateOperationsTest, clearResetsEverythingAndShowsHome) {
  seed({makeRecord({.time = 1}), makeRecord({.time = 2, .cause = RootCause::ttlExpired})});
  ASSERT_TRUE(loaded());
  state->library().handleLiveTrace(makeTrace({.time = 3}));
  state->selection().setSearchText(QStringLiteral("q"));
  state->selection().setSelectedSessionID("anthropic|s1");
  state->selection().setMissesOnly(true);
  state->selection().setSelectedRootCause(RootCause::ttlExpired);

  state->library().clearAllTraces();
  ASSERT_TRUE(idle());
  EXPECT_TRUE(state->library().allTraces().empty());
  EXPECT_FALSE(state->selection().selectedTraceID());
  EXPECT_FALSE(state->selection().selectedSessionID());
  EXPECT_FALSE(state->selection().selectedRootCause());
  EXPECT_FALSE(state->selection().missesOnly());
  EXPECT_TRUE(state->selection().searchText().isEmpty());
  EXPECT_FALSE(state->inspector().replayReport());
  EXPECT_EQ(state->library().liveCapturedCount(), 0);
  EXPECT_TRUE(state->showingHome());
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Cleared all traces — ready for fresh traffic"));
  EXPECT_EQ(TraceStore(databaseURL).count(), 0);
}

TEST_F(AppStateOperationsTest, aNewerToastReplacesTheOlderAndGetsItsOwnLifetime) {
  QSignalSpy spy(state.get(), &AppState::toastMessageChanged);
  state->showToast(QStringLiteral("first"));
  state->showToast(QStringLiteral("second"));
  EXPECT_EQ(state->toastMessage(), QStringLiteral("second"));
  ASSERT_TRUE(waitFor([&] { return !state->toastMessage(); }));
  // first, second, cleared: the first toast's timer never cleared the second early.
  EXPECT_EQ(spy.count(), 3);

  state->showToast(QStringLiteral("same"));
  state->showToast(QStringLiteral("same"));
  EXPECT_EQ(state->toastMessage(), QStringLiteral("same"));
  ASSERT_TRUE(waitFor([&] { return !state->toastMessage(); }));
}

TEST_F(AppStateOperationsTest, clipboardTextsAndToasts) {
  state->exports().copyEnvCommand(ProxyEnvPreset::claudeCode);
  EXPECT_EQ(pasteboard->last().toStdString(), "export ANTHROPIC_BASE_URL=http://127.0.0.1:4141/anthropic");
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied: export ANTHROPIC_BASE_URL=http://127.0.0.1:4141/anthropic"));
  EXPECT_EQ(state->exports().lastCopiedEnvPreset(), ProxyEnvPreset::claudeCode);

  state->exports().copyAllEnvCommands();
  EXPECT_EQ(pasteboard->last().toStdString(), "export ANTHROPIC_BASE_URL=http://127.0.0.1:4141/anthropic\n"
                                              "export OPENAI_BASE_URL=http://127.0.0.1:4141/openai/v1\n"
                                              "export GOOGLE_GEMINI_BASE_URL=http://127.0.0.1:4141/gemini\n"
                                              "export OPENROUTER_BASE_URL=http://127.0.0.1:4141/openrouter/v1");
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied all 4 SDK export commands (port 4141)"));

  state->exports().copyFixSuggestion(QStringLiteral("<b>not html</b>"));
  EXPECT_EQ(pasteboard->last(), QStringLiteral("<b>not html</b>"));
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied remediation snippet to clipboard"));

  state->inspector().setCiMinHitRate(0.9);
  state->inspector().setCiMaxWastedUSD(1);
  state->exports().copyCIWorkflowYAML();
  EXPECT_TRUE(pasteboard->last().endsWith(QStringLiteral("--min-hit-rate 0.90 \\\n            --max-wasted-usd 1.00")));
  EXPECT_EQ(state->toastMessage(), QStringLiteral("Copied GitHub Actions CI gate YAML to clipboard"));
}

TEST_F(AppStateOperationsTest, aCopyMarkIsClearedOnlyByItsOwnPresetsTimer) {
  QSignalSpy spy(&state.get()->exports(), &ExportActions::lastCopiedEnvPresetChanged);
  state->exports().copyEnvCommand(ProxyEnvPreset::openAI);
  state->exports().copyEnvCommand(ProxyEnvPreset::gemini);
  ASSERT_TRUE(waitFor([&] { return !state->exports().lastCopiedEnvPreset(); }));
  // openAI, gemini, cleared: openAI's timer saw gemini and left it.
  EXPECT_EQ(spy.count(), 3);
}

TEST_F(AppStateOperationsTest, exportWritesOnlyTheSelectedSessionIntoANewFolder) {
  TraceRecord secret = makeRecord({.session = "a", .time = 1});
  secret.diff.afterSnippet = "key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789";
  seed({secret, makeRecord({.session = "a", .time = 2}), makeRecord({.session = "b", .time = 3})});
  ASSERT_TRUE(loaded());
  state->selection().setSelectedSessionID("anthropic|a");

  const QString target = dir.filePath(QStringLiteral("out/deeper/bundle.quillbrook.json"));
  auto chooser = std::make_shared<FixedSaveFileChooser>(target);
  state->exports().setSaveFileChooser(chooser);
  state->exports().exportRedactedBundle();
  ASSERT_TRUE(idle());
  ASSERT_EQ(chooser->askCount, 1);
  EXPECT_EQ(chooser->lastRequest->title, QStringLiteral("Export Sanitized Diagnostic Bundle"));
  EXPECT_TRUE(chooser->lastRequest->proposedFileName.startsWith(QStringLiteral("quillbrook-")));
  EXPECT_TRUE(chooser->lastRequest->proposedFileName.endsWith(QStringLiteral(".quillbrook.json")));

  const QString summary = QStringLiteral("Exported 2 redacted traces to bundle.quillbrook.json · 0 API keys · 0 PII");
  EXPECT_EQ(state->exports().lastExportSummary(), summary);
  EXPECT_EQ(state->toastMessage(), summary);
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_FALSE(bytes.contains("sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789"));
  const QJsonObject bundle = QJsonDocument::fromJson(bytes).object();
  EXPECT_EQ(bundle.value(QStringLiteral("schemaVersion")).toInt(), 1);
  EXPECT_EQ(bundle.value(QStringLiteral("traces")).toArray().size(), 2);
}

// The summary's counts come from scanning the written file: whatever survives
// redaction (here in the model name, which the redactor keeps) is reported.
TEST_F(AppStateOperationsTest, exportSummaryCountsWhatTheWrittenFileStillHolds) {
  TraceRecord leaky = makeRecord({.time = 1, .model = "ft:ops@example.com"});
  leaky.diff.afterSnippet = "mail bob@example.com key sk-ant-api03-abcdefghijklmnopqrstuvwxyz0123456789";
  seed({leaky, makeRecord({.time = 2, .model = "ft:sk-ant-api03-zyxwvutsrqponmlkjihgfedcba9876543210"})});
  ASSERT_TRUE(loaded());

  const QString target = dir.filePath(QStringLiteral("leaky.quillbrook.json"));
  state->exports().exportRedactedBundle(target);
  ASSERT_TRUE(idle());
  const ExportScan::Findings findings = ExportScan::scanBundleFile(target);
  ASSERT_TRUE(findings.readable);
  EXPECT_GT(findings.apiKeys, 0);
  EXPECT_GT(findings.pii, 0);
  const QString summary = ExportScan::summaryText(2, QStringLiteral("leaky.quillbrook.json"), findings);
  EXPECT_EQ(state->exports().lastExportSummary(), summary);
  EXPECT_EQ(state->toastMessage(), summary);
  EXPECT_NE(summary, QStringLiteral("Exported 2 redacted traces to leaky.quillbrook.json · 0 API keys · 0 PII"));
}

TEST_F(AppStateOperationsTest, exportEdgeCases) {
  auto chooser = std::make_shared<FixedSaveFileChooser>(std::nullopt);
  state->exports().setSaveFileChooser(chooser);
  state->exports().exportRedactedBundle();
  EXPECT_EQ(chooser->askCount, 0); // no traces: a toast, no panel
  EXPECT_EQ(state->toastMessage(), QStringLiteral("No traces available to export yet"));

  seed({makeRecord({})});
  ASSERT_TRUE(loaded());
  state->exports().exportRedactedBundle(); // cancelled panel
  EXPECT_EQ(chooser->askCount, 1);
  EXPECT_FALSE(state->library().isWorking());
  EXPECT_FALSE(state->exports().lastExportSummary());

  // A good export, then one that cannot be written: the banner, and the summary stays.
  state->exports().exportRedactedBundle(dir.filePath(QStringLiteral("ok.quillbrook.json")));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(state->exports().lastExportSummary());
  const QString summary = *state->exports().lastExportSummary();
  QDir(dir.path()).mkpath(QStringLiteral("occupied.quillbrook.json"));
  QDir(dir.filePath(QStringLiteral("occupied.quillbrook.json"))).mkpath(QStringLiteral("child"));
  state->exports().exportRedactedBundle(dir.filePath(QStringLiteral("occupied.quillbrook.json")));
  ASSERT_TRUE(idle());
  ASSERT_TRUE(state->bannerError());
  EXPECT_TRUE(state->bannerError()->startsWith(QStringLiteral("Export failed: ")))
      << state->bannerError()->toStdString();
  EXPECT_EQ(state->exports().lastExportSummary(), summary);
}

} // namespace
} // namespace quillbrook
