#pragma once

#include <QWidget>

#include <array>

class QLabel;
class QLineEdit;
class QAbstractItemView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace quillbrook {

struct TraceRecord;

class TraceLibrary;
class BrowserSelection;
class ProxyController;
class CardFrame;
class ElidedLabel;
class FittingLabel;
class FrameThrottle;
class TraceListModel;
class TraceWaterfallRow;

// The middle pane: telemetry strip over the listed traces, filter bar, and
// the list itself (or one of its two empty states). Everything shown comes
// from the state's cached queries; the view only writes filters and the
// selection back.
class TraceWaterfallView final : public QWidget {
  Q_OBJECT
public:
  explicit TraceWaterfallView(TraceLibrary& library, BrowserSelection& selection, ProxyController& proxy,
                              QWidget* parent = nullptr);
  ~TraceWaterfallView() override;

  QAbstractItemView* listView() const { return list_; }
  QLineEdit* searchField() const { return search_; }
  TraceListModel* listModel() const { return model_; }
  // A redraw is asked for and waits for its frame.
  bool isRefreshPending() const { return refreshScheduled_; }

protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  struct KpiCard {
    CardFrame* frame = nullptr;
    ElidedLabel* title = nullptr;
    FittingLabel* value = nullptr;
    ElidedLabel* subtitle = nullptr;
  };

  QWidget* buildKpiStrip();
  QWidget* buildFilterBar();
  QWidget* buildEmptyState();
  void scheduleRefresh();
  void refresh();
  void syncCurrentRow(bool scroll);
  void scrollToRow(int row);
  // Where the list is scrolled, taken before new rows go in and restored after.
  struct ScrollAnchor {
    bool atNewest = false;
    int topRow = -1;
    int topOffset = 0;
    int rowHeight = 0;
  };
  ScrollAnchor scrollAnchor() const;
  void restoreScrollAnchor(const ScrollAnchor& anchor, const TraceRecord* topTrace);
  void onCurrentRowChanged(int row);

  TraceLibrary& library_;
  BrowserSelection& selection_;
  ProxyController& proxy_;
  TraceListModel* model_ = nullptr;
  TraceWaterfallRow* delegate_ = nullptr;
  std::array<KpiCard, 4> kpis_;
  CardFrame* searchBox_ = nullptr;
  QLabel* searchIcon_ = nullptr;
  QLineEdit* search_ = nullptr;
  QToolButton* clearSearch_ = nullptr;
  QToolButton* missesToggle_ = nullptr;
  QToolButton* causeButton_ = nullptr;
  QMenu* causeMenu_ = nullptr;
  QToolButton* sortButton_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QAbstractItemView* list_ = nullptr;
  QWidget* empty_ = nullptr;
  QLabel* emptyIcon_ = nullptr;
  QLabel* emptyTitle_ = nullptr;
  QLabel* emptyMessage_ = nullptr;
  QPushButton* resetFilters_ = nullptr;
  QPushButton* startProxy_ = nullptr;
  QPushButton* loadDemo_ = nullptr;

  bool refreshScheduled_ = false;
  FrameThrottle* refreshThrottle_ = nullptr;
  bool scrollPending_ = false;
  bool syncing_ = false; // set while the view writes its own widgets; blocks write-back
};

} // namespace quillbrook
