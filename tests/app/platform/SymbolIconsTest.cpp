#include "platform/SymbolIcons.h"

#include "AppTestSupport.h"

#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace quillbrook {
namespace {

// Every symbol name the application's sources mention, found by scanning them:
// dotted names anywhere, and any literal handed straight to a symbol call.
std::set<std::string> symbolNamesInSources() {
  const std::filesystem::path root = std::filesystem::path(QB_TEST_DATA_DIR).parent_path().parent_path() / "Quillbrook";
  const std::regex dotted(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re");
  const std::regex direct(
      R"re((?:SymbolIcons::(?:icon|pixmap|paint)\((?:[^,()]*,\s*)?|symbol\(|setSymbol\([^,()]*,\s*)QStringLiteral\("([a-z0-9.]+)"\))re");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (ext != ".cpp" && ext != ".h")
      continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (const std::regex* pattern : {&dotted, &direct}) {
      for (std::sregex_iterator it(source.begin(), source.end(), *pattern), end; it != end; ++it) {
        const std::string name = (*it)[1];
        if (name.find("quillbrook") != std::string::npos)
          continue; // keys and identifiers, not symbols
        names.insert(name);
      }
    }
  }
  return names;
}

TEST(SymbolIconsTest, EverySymbolNameUsedHasADrawing) {
  testing::ensureApplication();
  const std::set<std::string> used = symbolNamesInSources();
  ASSERT_GT(used.size(), 20u); // the scan found the sources
  for (const std::string& name : used)
    EXPECT_TRUE(SymbolIcons::hasSymbol(QString::fromStdString(name))) << name;

  // Names that reach the views through model fields rather than a literal call.
  for (const char* name :
       {"house", "house.fill", "scope", "snowflake", "sparkles", "trash", "checkmark", "gearshape", "magnifyingglass",
        "xmark", "network", "stethoscope", "stop.circle.fill", "play.circle.fill"}) {
    EXPECT_TRUE(SymbolIcons::hasSymbol(QString::fromLatin1(name))) << name;
  }
  EXPECT_FALSE(SymbolIcons::hasSymbol(QStringLiteral("no.such.symbol")));
}

QByteArray fingerprint(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  return QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
                                  QCryptographicHash::Sha1);
}

TEST(SymbolIconsTest, DrawingsAreVisibleDistinctAndTinted) {
  testing::ensureApplication();
  const QColor tint(200, 40, 40);
  std::set<QByteArray> seen;
  const QByteArray placeholder = fingerprint(SymbolIcons::pixmap(QStringLiteral("no.such.symbol"), tint, 32));
  for (const QString& name : SymbolIcons::knownNames()) {
    const QPixmap pixmap = SymbolIcons::pixmap(name, tint, 32);
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int inked = 0;
    bool tinted = true;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb p = image.pixel(x, y);
        if (qAlpha(p) < 255)
          continue;
        ++inked;
        tinted = tinted && qRed(p) == tint.red() && qGreen(p) == tint.green() && qBlue(p) == tint.blue();
      }
    }
    EXPECT_GT(inked, 20) << name.toStdString();
    EXPECT_TRUE(tinted) << name.toStdString();
    const QByteArray print = fingerprint(pixmap);
    EXPECT_NE(print, placeholder) << name.toStdString();
    EXPECT_TRUE(seen.insert(print).second) << "duplicate drawing: " << name.toStdString();
  }
}

TEST(SymbolIconsTest, FilledSymbolsCutTheirMarkOutOfTheInk) {
  testing::ensureApplication();
  // The centre of "stop.circle.fill" is the cut-out square: transparent.
  const QImage stop = SymbolIcons::pixmap(QStringLiteral("stop.circle.fill"), Qt::black, 48).toImage();
  EXPECT_EQ(qAlpha(stop.pixel(24, 24)), 0);
  EXPECT_EQ(qAlpha(stop.pixel(24, 6)), 255); // the disc around it
  // Disabled icons draw at reduced opacity.
  const QIcon icon = SymbolIcons::icon(QStringLiteral("stop.fill"), Qt::black);
  const QImage normal = icon.pixmap(24, 24, QIcon::Normal).toImage();
  const QImage disabled = icon.pixmap(24, 24, QIcon::Disabled).toImage();
  EXPECT_GT(qAlpha(normal.pixel(12, 12)), qAlpha(disabled.pixel(12, 12)));
}

} // namespace
} // namespace quillbrook
