#include "UsageAndExportView.h"

#include "analysis/TraceRecord.h"
#include "platform/SymbolIcons.h"
#include "state/AppState.h"
#include "state/CommandTexts.h"
#include "state/ExportActions.h"
#include "state/InspectorJobs.h"
#include "state/TraceLibrary.h"
#include "usage/StackedTokenBar.h"
#include "usage/UsageViewModel.h"
#include "widgets/AdaptiveGridLayout.h"
#include "widgets/ElidedLabel.h"
#include "widgets/PaintedCard.h"
#include "widgets/ViewPalette.h"
#include "widgets/WrappingRowLayout.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillbrook {

using namespace ViewPalette;

namespace {

// A card's titled icon; what the caller adds after it moves below the title
// when the pane is too narrow for both.
WrappingRowLayout* titleRow(const QString& symbolName, const QString& title, const QColor& tint = primary()) {
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addWidget(symbol(symbolName, tint, 14));
  QLabel* l = label(title, TextStyle::subheadline, tint, QFont::DemiBold);
  l->setObjectName(QStringLiteral("cardTitle"));
  row->addWidget(l);
  row->addStretch(1);
  auto* header = new WrappingRowLayout(8);
  header->setLead(row);
  return header;
}

QFrame* divider() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

const char* const kExportExplanation =
    "Exports captured traces through `PIIRedactor`, stripping `sk-ant-*`, `sk-*`, `AIza*`, JWTs, Bearer tokens, "
    "emails, and phone numbers so you can safely attach `.quillbrook.json` to GitHub issues or CI runs.";

} // namespace

UsageAndExportView::UsageAndExportView(TraceLibrary& library, InspectorJobs& inspector, ExportActions& exports,
                                       std::shared_ptr<const TraceRecord> trace, QWidget* parent)
    : QScrollArea(parent), library_(library), inspector_(inspector), exports_(exports), trace_(std::move(trace)) {
  setObjectName(QStringLiteral("UsageAndExportView"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* content = new QWidget;
  column_ = new QVBoxLayout(content);
  column_->setContentsMargins(14, 14, 14, 14);
  column_->setSpacing(14);
  column_->addWidget(exportBundleCard());
  column_->addStretch(1);
  setWidget(content);
  rebuildTraceCards();
  refreshExportCard();

  connect(&exports_, &ExportActions::lastExportSummaryChanged, this, [this] { refreshExportCard(); });
  for (auto signal : {&TraceLibrary::allTracesChanged, &TraceLibrary::isWorkingChanged})
    connect(&library_, signal, this, [this] { refreshExportCard(); });
  connect(&inspector_, &InspectorJobs::selectedTraceDetailChanged, this, [this] { rebuildTraceCards(); });
}

void UsageAndExportView::setTrace(std::shared_ptr<const TraceRecord> trace) {
  if (trace == trace_)
    return;
  trace_ = std::move(trace);
  rebuildTraceCards();
}

void UsageAndExportView::rebuildTraceCards() {
  if (traceCards_) {
    // Out of the tree at once, freed on the next turn.
    column_->removeWidget(traceCards_);
    traceCards_->setParent(nullptr);
    traceCards_->deleteLater();
    traceCards_ = nullptr;
  }
  if (!trace_)
    return;
  // Listed records carry no headers: the loaded detail of the same trace does.
  const TracePtr& detail = inspector_.selectedTraceDetail();
  const TraceRecord& shown = (detail && detail->id == trace_->id) ? *detail : *trace_;
  traceCards_ = new QWidget;
  traceCards_->setObjectName(QStringLiteral("traceCards"));
  auto* stack = new QVBoxLayout(traceCards_);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(14);
  stack->addWidget(tokenBreakdownCard(shown));
  stack->addWidget(costLedgerCard(shown));
  stack->addWidget(latencyAndMetadataCard(shown));
  stack->addWidget(sanitizedHeadersCard(shown));
  column_->insertWidget(0, traceCards_);
  // First among its siblings too, so Tab reaches the cards before the export card.
  traceCards_->lower();
}

QWidget* UsageAndExportView::tokenBreakdownCard(const TraceRecord& trace) {
  const UsageViewModel::TokenBreakdown model = UsageViewModel::tokenBreakdown(trace.usage);
  auto* card = new PaintedCard(PaintedCard::inspectorCard(10));
  card->setObjectName(QStringLiteral("tokenBreakdownCard"));
  WrappingRowLayout* header = titleRow(QStringLiteral("chart.bar.doc.horizontal"), QStringLiteral("Token Breakdown"));
  QLabel* hit = label(model.hitRateText, TextStyle::caption, color(model.hitRateColor), QFont::Bold);
  hit->setObjectName(QStringLiteral("hitRateText"));
  header->addTrailing(hit);
  card->stack()->addLayout(header);

  auto* bar = new StackedTokenBar;
  bar->setObjectName(QStringLiteral("tokenBar"));
  std::array<QColor, 4> colors;
  for (size_t i = 0; i < 4; ++i)
    colors[i] = color(model.segmentColors[i]);
  bar->setSegments(model.fractions, colors);
  card->stack()->addWidget(bar);

  // Two columns while they fit, one in a narrow pane.
  auto* grid = new AdaptiveGridLayout(0, 8);
  for (const UsageViewModel::TokenCell& cell : model.cells) {
    auto* box = new PaintedCard(PaintedCard::innerBox(7, 8, 1));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* dot = new QLabel;
    dot->setFixedSize(8, 8);
    dot->setStyleSheet(QStringLiteral("background:%1;border-radius:4px;").arg(color(cell.dot).name()));
    row->addWidget(dot);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(label(cell.label, TextStyle::caption2, secondary()));
    QLabel* value = label(AppState::formatTokens(cell.value), TextStyle::callout, primary(), QFont::Bold);
    value->setObjectName(QStringLiteral("tokenValue"));
    texts->addWidget(value);
    row->addLayout(texts);
    row->addStretch(1);
    row->addWidget(label(cell.rate, TextStyle::caption2, tertiary(), QFont::Normal, true));
    box->stack()->addLayout(row);
    grid->addWidget(box);
  }
  card->stack()->addLayout(grid);

  auto* footer = new WrappingRowLayout(8);
  QLabel* total = label(model.footerTotal, TextStyle::caption, secondary());
  total->setObjectName(QStringLiteral("footerTotal"));
  footer->setLead(total);
  QLabel* raw = label(model.footerRaw, TextStyle::caption, tertiary());
  raw->setObjectName(QStringLiteral("footerRaw"));
  footer->addTrailing(raw);
  card->stack()->addLayout(footer);
  return card;
}

QWidget* UsageAndExportView::costLedgerCard(const TraceRecord& trace) {
  const UsageViewModel::CostLedger model = UsageViewModel::costLedger(trace.cost);
  auto* card = new PaintedCard(PaintedCard::inspectorCard(10));
  card->setObjectName(QStringLiteral("costLedgerCard"));
  WrappingRowLayout* header = titleRow(QStringLiteral("dollarsign.circle.fill"), model.title);
  QLabel* prices = label(model.priceLine, TextStyle::caption2, secondary(), QFont::Normal, true);
  prices->setObjectName(QStringLiteral("priceLine"));
  header->addTrailing(prices);
  card->stack()->addLayout(header);
  auto* grid = new AdaptiveGridLayout(0, 8);
  for (const UsageViewModel::CostTile& tile : model.tiles) {
    auto* box = new PaintedCard(PaintedCard::innerBox(7, 8, 2));
    box->stack()->addWidget(label(tile.label, TextStyle::caption2, secondary()));
    auto* value = new ElidedLabel(tile.value, Qt::ElideRight);
    value->setObjectName(QStringLiteral("costValue"));
    value->setFont(ViewPalette::font(TextStyle::callout, QFont::Bold));
    value->setTextColor(tile.primary ? primary() : color(tile.tint));
    box->stack()->addWidget(value);
    grid->addWidget(box);
  }
  card->stack()->addLayout(grid);
  return card;
}

QWidget* UsageAndExportView::latencyAndMetadataCard(const TraceRecord& trace) {
  const UsageViewModel::Latency times = UsageViewModel::latency(trace.ttftMs, trace.latencyMs);
  auto* card = new PaintedCard(PaintedCard::inspectorCard(10));
  card->setObjectName(QStringLiteral("latencyCard"));
  card->stack()->addLayout(titleRow(QStringLiteral("bolt.fill"), QStringLiteral("Latency & HTTP Telemetry")));
  // The total keeps the far end; in a narrow pane it moves below the other two.
  auto* leading = new QHBoxLayout;
  leading->setSpacing(12);
  auto* figures = new WrappingRowLayout(12);
  figures->setLead(leading);
  const auto figure = [&](const QString& caption, const QString& value, const QColor& tint, QFont::Weight weight,
                          Qt::Alignment alignment, const char* name) {
    auto* cell = new QWidget;
    auto* stack = new QVBoxLayout(cell);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    QLabel* c = label(caption, TextStyle::caption2, secondary());
    c->setAlignment(alignment);
    stack->addWidget(c);
    QLabel* v = label(value, TextStyle::callout, tint, weight);
    v->setObjectName(QString::fromLatin1(name));
    v->setAlignment(alignment);
    stack->addWidget(v);
    return cell;
  };
  leading->addWidget(figure(QStringLiteral("TTFT (Time To First Token)"), times.ttft, accent(), QFont::Bold,
                            Qt::AlignLeft, "ttftValue"));
  leading->addStretch(1);
  leading->addWidget(figure(QStringLiteral("Stream / Tail Duration"), times.stream, primary(), QFont::DemiBold,
                            Qt::AlignLeft, "streamValue"));
  leading->addStretch(1);
  figures->addTrailing(
      figure(QStringLiteral("Total Latency"), times.total, primary(), QFont::Bold, Qt::AlignRight, "totalValue"));
  card->stack()->addLayout(figures);
  card->stack()->addWidget(divider());
  auto* rows = new QVBoxLayout;
  rows->setSpacing(4);
  for (const auto& [name, value] : UsageViewModel::metaRows(trace)) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel* l = label(name, TextStyle::caption, secondary());
    l->setFixedWidth(96);
    row->addWidget(l);
    auto* v = new ElidedLabel(value, Qt::ElideMiddle);
    v->setObjectName(QStringLiteral("metaValue"));
    v->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
    v->setCopyable(true);
    row->addWidget(v, 1);
    rows->addLayout(row);
  }
  card->stack()->addLayout(rows);
  return card;
}

QWidget* UsageAndExportView::sanitizedHeadersCard(const TraceRecord& trace) {
  auto* card = new PaintedCard(PaintedCard::inspectorCard(8));
  card->setObjectName(QStringLiteral("headersCard"));
  const QColor green = color(NamedColor::green);
  WrappingRowLayout* header =
      titleRow(QStringLiteral("lock.shield.fill"), QStringLiteral("Allowlisted Diagnostic Headers"), green);
  header->addTrailing(label(QStringLiteral("0 API keys stored on disk"), TextStyle::caption2, green, QFont::DemiBold));
  card->stack()->addLayout(header);
  const auto rows = UsageViewModel::headerRows(trace.sanitizedHeaders);
  if (rows.empty()) {
    QLabel* empty =
        markupLabel(QStringLiteral("No non-secret diagnostic headers captured on this turn "
                                   "(`Authorization`, `x-api-key`, `x-goog-api-key` automatically dropped)."),
                    TextStyle::caption, secondary());
    empty->setObjectName(QStringLiteral("noHeadersText"));
    card->stack()->addWidget(empty);
    return card;
  }
  for (const auto& [name, value] : rows) {
    auto* box = new PaintedCard(PaintedCard::innerBox(5, 8, 0));
    box->stack()->setContentsMargins(8, 4, 8, 4);
    auto* row = new QHBoxLayout;
    QLabel* n = label(name, TextStyle::caption, secondary(), QFont::DemiBold, true);
    n->setObjectName(QStringLiteral("headerName"));
    row->addWidget(n);
    row->addStretch(1);
    auto* v = new ElidedLabel(value, Qt::ElideMiddle);
    v->setObjectName(QStringLiteral("headerValue"));
    v->setFont(ViewPalette::font(TextStyle::caption, QFont::Normal, true));
    v->setCopyable(true);
    row->addWidget(v, 1);
    box->stack()->addLayout(row);
    card->stack()->addWidget(box);
  }
  return card;
}

QWidget* UsageAndExportView::exportBundleCard() {
  auto* card = new PaintedCard(PaintedCard::inspectorCard(10));
  card->setObjectName(QStringLiteral("exportCard"));
  card->stack()->addLayout(titleRow(QStringLiteral("square.and.arrow.up.fill"),
                                    QStringLiteral("Sanitized Diagnostic Bundle (.quillbrook.json)")));
  card->stack()->addWidget(markupLabel(QString::fromUtf8(kExportExplanation), TextStyle::caption, secondary()));
  summaryRow_ = new QWidget;
  summaryRow_->setObjectName(QStringLiteral("exportSummaryRow"));
  auto* summary = new QHBoxLayout(summaryRow_);
  summary->setContentsMargins(0, 0, 0, 0);
  summary->setSpacing(6);
  summary->addWidget(symbol(QStringLiteral("checkmark.seal.fill"), color(NamedColor::green), 13));
  summaryText_ = label(QString(), TextStyle::caption, color(NamedColor::green), QFont::Medium, false, true);
  summaryText_->setObjectName(QStringLiteral("exportSummaryText"));
  summary->addWidget(summaryText_, 1);
  card->stack()->addWidget(summaryRow_);
  auto* buttons = new QHBoxLayout;
  // The shortcut in the title belongs to the menu command; this button has no shortcut.
  exportButton_ = new QPushButton(SymbolIcons::icon(QStringLiteral("square.and.arrow.up"), accent()),
                                  QStringLiteral("Export Sanitized .quillbrook.json\u2026 (") +
                                      CommandTexts::nativeText(CommandTexts::exportShortcut()) + u')');
  exportButton_->setObjectName(QStringLiteral("exportButton"));
  exportButton_->setToolTip(
      QStringLiteral("Verify 0 API keys / 0 PII via PIIRedactor and save .quillbrook.json bundle"));
  exportButton_->setDefault(true);
  connect(exportButton_, &QPushButton::clicked, this, [this] { exports_.exportRedactedBundle(); });
  buttons->addWidget(exportButton_);
  buttons->addStretch(1);
  card->stack()->addLayout(buttons);
  return card;
}

void UsageAndExportView::refreshExportCard() {
  const auto& summary = exports_.lastExportSummary();
  summaryRow_->setVisible(summary.has_value());
  if (summary)
    summaryText_->setText(*summary);
  exportButton_->setEnabled(UsageViewModel::exportEnabled(library_.allTraces().size(), library_.isWorking()));
}

} // namespace quillbrook
