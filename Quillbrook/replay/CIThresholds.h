#pragma once

// The CI gate's two thresholds: one range and step, shared by the settings
// window and the replay tab's workflow card.

#include <QString>

namespace quillbrook::CIThresholds {

inline constexpr double step = 0.05;
inline constexpr double minHitRateLow = 0.50;
inline constexpr double minHitRateHigh = 0.99;
inline constexpr double maxWasteLow = 0.05;
inline constexpr double maxWasteHigh = 5.00;

// value + direction × step, clamped to [low, high]; not snapped to the step
// grid (0.99 down gives 0.94), with float noise rounded off.
double stepped(double value, int direction, double low, double high);
double steppedMinHitRate(double value, int direction);
double steppedMaxWaste(double value, int direction);

// Settings window: "Minimum Hit Rate: 85%", "Max Wasted USD: $0.500".
QString settingsMinHitRateLabel(double rate);
QString settingsMaxWasteLabel(double usd);
// Workflow card: "Min Hit Rate: 85%", "Max Waste: $0.500".
QString cardMinHitRateLabel(double rate);
QString cardMaxWasteLabel(double usd);

} // namespace quillbrook::CIThresholds
