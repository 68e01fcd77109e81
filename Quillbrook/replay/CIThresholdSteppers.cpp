/*
 * Creates the two threshold rows and connects their buttons to an InspectorJobs. A click reads the
 * current value, steps it through CIThresholds and stores it back; it does not touch the labels.
 * The owner must call show() after build() and again whenever a value changes.
 */
#include "CIThresholdSteppers.h"

#include "replay/CIThresholds.h"
#include "state/InspectorJobs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace quillbrook {

using namespace ViewPalette;

namespace {

QToolButton* stepButton(const QString& text, const char* name) {
  auto* b = new QToolButton;
  b->setText(text);
  b->setObjectName(QString::fromLatin1(name));
  // Holding the button down emits clicked repeatedly, and each repeat steps once more.
  b->setAutoRepeat(true);
  return b;
}

// Fills the three pointer references and returns a layout without a parent. The label and buttons
// have no parent widget either until the caller installs the row.
QHBoxLayout* stepperRow(const CIThresholdSteppers::Look& look, QLabel*& text, QToolButton*& down, QToolButton*& up,
                        const char* labelName, const char* downName, const char* upName) {
  auto* row = new QHBoxLayout;
  if (look.rowSpacing >= 0)
    row->setSpacing(look.rowSpacing);
  text = label(QString(), look.textStyle, primary());
  text->setObjectName(QString::fromLatin1(labelName));
  row->addWidget(text);
  if (look.buttonsAtEnd)
    row->addStretch(1);
  down = stepButton(QStringLiteral("\u2212"), downName);
  up = stepButton(QStringLiteral("+"), upName);
  row->addWidget(down);
  row->addWidget(up);
  return row;
}

} // namespace

// The inspector is captured by reference, so it must outlive the context or the buttons. When
// either the button or the context is destroyed, Qt drops the connection.
CIThresholdSteppers CIThresholdSteppers::build(InspectorJobs& inspector, QObject* context, const Look& look) {
  CIThresholdSteppers s;
  s.minHitRateRow = stepperRow(look, s.minHitRateLabel, s.minHitRateDown, s.minHitRateUp, "minHitRateLabel",
                               "minHitRateDown", "minHitRateUp");
  s.maxWasteRow =
      stepperRow(look, s.maxWasteLabel, s.maxWasteDown, s.maxWasteUp, "maxWasteLabel", "maxWasteDown", "maxWasteUp");
  QObject::connect(s.minHitRateDown, &QToolButton::clicked, context, [&inspector] {
    inspector.setCiMinHitRate(CIThresholds::steppedMinHitRate(inspector.ciMinHitRate(), -1));
  });
  QObject::connect(s.minHitRateUp, &QToolButton::clicked, context, [&inspector] {
    inspector.setCiMinHitRate(CIThresholds::steppedMinHitRate(inspector.ciMinHitRate(), +1));
  });
  QObject::connect(s.maxWasteDown, &QToolButton::clicked, context, [&inspector] {
    inspector.setCiMaxWastedUSD(CIThresholds::steppedMaxWaste(inspector.ciMaxWastedUSD(), -1));
  });
  QObject::connect(s.maxWasteUp, &QToolButton::clicked, context, [&inspector] {
    inspector.setCiMaxWastedUSD(CIThresholds::steppedMaxWaste(inspector.ciMaxWastedUSD(), +1));
  });
  return s;
}

// Both comparisons are strict. A rate of 0.97 still leaves the plus button on, and the next click
// lands on 0.99, where it goes off. A NaN fails every test and turns both of its buttons off.
void CIThresholdSteppers::show(double rate, double waste, const QString& minHitRateText,
                               const QString& maxWasteText) const {
  minHitRateLabel->setText(minHitRateText);
  maxWasteLabel->setText(maxWasteText);
  minHitRateDown->setEnabled(rate > CIThresholds::minHitRateLow);
  minHitRateUp->setEnabled(rate < CIThresholds::minHitRateHigh);
  maxWasteDown->setEnabled(waste > CIThresholds::maxWasteLow);
  maxWasteUp->setEnabled(waste < CIThresholds::maxWasteHigh);
}

} // namespace quillbrook
