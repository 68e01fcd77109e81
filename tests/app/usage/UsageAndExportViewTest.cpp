#include "usage/UsageAndExportView.h"

#include "AppTestSupport.h"
#include "state/ExportScan.h"
#include "usage/UsageViewModel.h"
#include "widgets/ElidedLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace quillbrook {
namespace {

class UsageAndExportViewTest : public ::testing::Test, public testing::StateFixture {
protected:
  void TearDown() override {
    view.reset();
    if (state)
      state->waitForIdle(std::chrono::seconds(10));
  }
  template <class W>
  W* find(const char* name) {
    return view->findChild<W*>(QString::fromLatin1(name));
  }
  void seedDemo() {
    state->library().loadDemoDataset();
    ASSERT_TRUE(waitFor([&] { return !state->library().isWorking() && !state->library().allTraces().empty(); }));
  }
  std::unique_ptr<UsageAndExportView> view;
};

TEST_F(UsageAndExportViewTest, ShowsTheFiguresOfEachDemoTrace) {
  make();
  seedDemo();
  view = std::make_unique<UsageAndExportView>(state->library(), state->inspector(), state->exports(),
                                              state->library().allTraces().front());
  view->show();
  bool sawCacheRead = false;
  for (const TracePtr& trace : state->library().allTraces()) {
    view->setTrace(trace);
    const auto tokens = UsageViewModel::tokenBreakdown(trace->usage);
    const auto cost = UsageViewModel::costLedger(trace->cost);
    const auto times = UsageViewModel::latency(trace->ttftMs, trace->latencyMs);
    EXPECT_EQ(find<QLabel>("hitRateText")->text(), tokens.hitRateText);
    EXPECT_EQ(find<QLabel>("footerTotal")->text(), tokens.footerTotal);
    EXPECT_EQ(find<QLabel>("priceLine")->text(), cost.priceLine);
    const auto costs = view->findChildren<ElidedLabel*>(QStringLiteral("costValue"));
    ASSERT_EQ(costs.size(), 4);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(costs[i]->text(), cost.tiles[static_cast<size_t>(i)].value);
    EXPECT_EQ(find<QLabel>("ttftValue")->text(), times.ttft);
    EXPECT_EQ(find<QLabel>("totalValue")->text(), times.total);
    const auto meta = view->findChildren<ElidedLabel*>(QStringLiteral("metaValue"));
    ASSERT_EQ(meta.size(), 4);
    EXPECT_EQ(meta[2]->text(), QString::fromStdString(trace->sessionKey));
    if (trace->usage.cacheReadTokens > 0)
      sawCacheRead = true;
  }
  EXPECT_TRUE(sawCacheRead);
}

TEST_F(UsageAndExportViewTest, DataIsShownVerbatimAndHeadersSorted) {
  make();
  TraceRecord record = testing::makeRecord({});
  record.sessionKey = "<b>bold</b>";
  record.sanitizedHeaders = {{"x-stainless-lang", "js"}, {"anthropic-version", "2023-06-01"}};
  auto trace = std::make_shared<const TraceRecord>(record);
  view = std::make_unique<UsageAndExportView>(state->library(), state->inspector(), state->exports(), trace);
  const auto meta = view->findChildren<ElidedLabel*>(QStringLiteral("metaValue"));
  ASSERT_EQ(meta.size(), 4);
  EXPECT_EQ(meta[2]->text(), QStringLiteral("<b>bold</b>"));
  QTextDocument tooltip;
  tooltip.setHtml(meta[2]->toolTip());
  EXPECT_EQ(tooltip.toPlainText(), QStringLiteral("<b>bold</b>"));
  const auto names = view->findChildren<QLabel*>(QStringLiteral("headerName"));
  ASSERT_EQ(names.size(), 2);
  EXPECT_EQ(names[0]->text(), QStringLiteral("anthropic-version"));
  EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
  EXPECT_EQ(find<QLabel>("noHeadersText"), nullptr);

  record.sanitizedHeaders.clear();
  view->setTrace(std::make_shared<const TraceRecord>(record));
  ASSERT_NE(find<QLabel>("noHeadersText"), nullptr);
  EXPECT_FALSE(find<QLabel>("noHeadersText")->text().contains(u'`'));
}

TEST_F(UsageAndExportViewTest, ExportButtonAndMeasuredSummary) {
  make();
  view = std::make_unique<UsageAndExportView>(state->library(), state->inspector(), state->exports(),
                                              testing::makeTrace({}));
  auto* button = find<QPushButton>("exportButton");
  EXPECT_FALSE(button->isEnabled()); // no traces loaded
  EXPECT_TRUE(find<QWidget>("exportSummaryRow")->isHidden());
  EXPECT_TRUE(button->shortcut().isEmpty());
  seedDemo();
  EXPECT_TRUE(button->isEnabled());

  const QString path = dir.filePath(QStringLiteral("out/demo.quillbrook.json"));
  state->exports().exportRedactedBundle(path);
  EXPECT_FALSE(button->isEnabled()); // while the export runs
  ASSERT_TRUE(waitFor([&] { return !state->library().isWorking(); }));
  EXPECT_TRUE(button->isEnabled());
  ASSERT_FALSE(find<QWidget>("exportSummaryRow")->isHidden());
  EXPECT_EQ(find<QLabel>("exportSummaryText")->text(), *state->exports().lastExportSummary());
  // The written bundle holds no key or personal datum the detectors still find.
  const ExportScan::Findings findings = ExportScan::scanBundleFile(path);
  EXPECT_TRUE(findings.readable);
  EXPECT_EQ(findings.apiKeys, 0);
  EXPECT_EQ(findings.pii, 0);
}

} // namespace
} // namespace quillbrook
