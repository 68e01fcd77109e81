#pragma once

#include "widgets/ViewPalette.h"

class QHBoxLayout;
class QLabel;
class QObject;
class QString;
class QToolButton;

namespace quillbrook {

class InspectorJobs;

// The default CI gate thresholds as two rows, minimum hit rate and maximum
// wasted USD, each a label with − and + buttons that step the inspector's value.
struct CIThresholdSteppers {
  // How a row reads: the label style, the spacing inside it (-1: the
  // layout's own) and whether the buttons sit at its far end.
  struct Look {
    ViewPalette::TextStyle textStyle;
    int rowSpacing = -1;
    bool buttonsAtEnd = false;
  };

  // The clicks step `inspector`'s thresholds for as long as `context` lives.
  static CIThresholdSteppers build(InspectorJobs& inspector, QObject* context, const Look& look);

  // Shows `rate` and `waste` with the given texts; a button at its bound is off.
  void show(double rate, double waste, const QString& minHitRateText, const QString& maxWasteText) const;

  QHBoxLayout* minHitRateRow = nullptr;
  QHBoxLayout* maxWasteRow = nullptr;
  QLabel* minHitRateLabel = nullptr;
  QLabel* maxWasteLabel = nullptr;
  QToolButton* minHitRateDown = nullptr;
  QToolButton* minHitRateUp = nullptr;
  QToolButton* maxWasteDown = nullptr;
  QToolButton* maxWasteUp = nullptr;
};

} // namespace quillbrook
