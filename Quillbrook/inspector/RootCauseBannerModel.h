#pragma once

#include "analysis/TraceRecord.h"
#include "state/ByteDiffPresentation.h"
#include "widgets/Ink.h"

#include <QString>

namespace quillbrook {

// The root-cause banner of the Prefix Diff tab: icon, title and subtitle.
struct RootCauseBannerModel {
  Ink color = Ink::secondary;
  QString icon;
  QString title;
  QString subtitle;
  bool showsProgress = false;

  // `diff` is the diff of this trace, or null while none is computed.
  static RootCauseBannerModel make(const TraceRecord& trace, const ByteDiffPresentation* diff, bool isComputingDiff);
  friend bool operator==(const RootCauseBannerModel&, const RootCauseBannerModel&) = default;
};

// Whole seconds from `earlier` to `later`, fractions cut off, never negative.
int64_t wholeSecondsBetween(Timestamp earlier, Timestamp later);

} // namespace quillbrook
