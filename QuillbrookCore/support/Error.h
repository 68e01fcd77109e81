#pragma once

// The project's single error type. Every failure carries a stable machine code
// (tests assert on it) and a fixed text prefix; the human-readable description
// is the prefix followed by the detail. Subsystems declare their own kinds:
//   inline constexpr ErrorKind kSQLiteOpen{"store.sqliteOpen", "SQLite open failed: "};

#include <exception>
#include <string>
#include <string_view>

namespace quillbrook {

struct ErrorKind {
  std::string_view code;
  std::string_view prefix;
  friend constexpr bool operator==(const ErrorKind& a, const ErrorKind& b) noexcept { return a.code == b.code; }
};

class Error : public std::exception {
public:
  Error(ErrorKind kind, std::string detail);
  Error(std::string code, std::string prefix, std::string detail);

  const std::string& code() const noexcept { return code_; }
  const std::string& prefix() const noexcept { return prefix_; }
  const std::string& detail() const noexcept { return detail_; }
  // prefix + detail
  const std::string& errorDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool is(ErrorKind kind) const noexcept { return code_ == kind.code; }

  friend bool operator==(const Error& a, const Error& b) noexcept {
    return a.code_ == b.code_ && a.detail_ == b.detail_;
  }

private:
  std::string code_;
  std::string prefix_;
  std::string detail_;
  std::string description_;
};

using QuillbrookError = Error;

namespace errors {
// Bytes that are not JSON (malformed, too deep, invalid UTF-8).
inline constexpr ErrorKind jsonParse{"json.parse", "JSON parse failed: "};
// A stored or exported JSON record that does not have the required shape.
inline constexpr ErrorKind jsonDecoding{"json.decoding", "JSON decoding failed: "};
// A value that JSON cannot hold (a non-finite double).
inline constexpr ErrorKind jsonEncoding{"json.encoding", "JSON encoding failed: "};
// A value built by code that breaks an invariant of its type (for example nesting too deep).
inline constexpr ErrorKind invalidValue{"value.invalid", "Invalid value: "};
} // namespace errors

} // namespace quillbrook
