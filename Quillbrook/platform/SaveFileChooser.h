#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace quillbrook {

struct SaveFileRequest {
  QString title;
  QString message;
  QString proposedFileName;
  QString nameFilter; // e.g. "JSON (*.json)"
  QString defaultSuffix;
};

// Asks the user where to save a file. Tests replace it with a fixed answer.
class SaveFileChooser {
public:
  virtual ~SaveFileChooser() = default;
  // Absent when the user cancelled or confirmed without a location.
  virtual std::optional<QString> chooseSaveLocation(const SaveFileRequest& request) = 0;
};

// A modal QFileDialog over the given parent window. It opens in the user's
// documents folder (or home), never in the folder the app was started from.
class DialogSaveFileChooser final : public SaveFileChooser {
public:
  explicit DialogSaveFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<QString> chooseSaveLocation(const SaveFileRequest& request) override;
  static QString startFolder();

private:
  QWidget* parent_;
};

class FixedSaveFileChooser final : public SaveFileChooser {
public:
  explicit FixedSaveFileChooser(std::optional<QString> fixedAnswer) : answer(std::move(fixedAnswer)) {}
  std::optional<QString> chooseSaveLocation(const SaveFileRequest& request) override {
    lastRequest = request;
    ++askCount;
    return answer;
  }
  std::optional<QString> answer;
  std::optional<SaveFileRequest> lastRequest;
  int askCount = 0;
};

} // namespace quillbrook
