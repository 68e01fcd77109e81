/*
 * Starts the application, reads the command line and runs the event loop. With --smoke-test, two
 * handlers are connected to the library's loading and working signals before the window is shown:
 * the first triggers the demo once, the second prints the state and ends the loop. They share one
 * flag, so work that ends before the demo was triggered is not reported.
 */
#include "app/AppMenus.h"
#include "app/MainWindow.h"
#include "app/QuillbrookApp.h"
#include "state/AppState.h"
#include "state/TraceQueries.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

namespace {

// --smoke-test: loads the demo through its menu command once the start-up
// load is done, prints what the state shows and quits. Used by the tests.
void runSmokeTest(quillbrook::QuillbrookApp& app) {
  using quillbrook::AppState;
  using quillbrook::TraceLibrary;
  AppState& state = app.state();
  // Held by both handlers through a shared pointer, because they outlive this function's frame.
  auto started = std::make_shared<bool>(false);
  QObject::connect(&state.library(), &TraceLibrary::isLoadingDatabaseChanged, &state, [&app, &state, started] {
    if (state.library().isLoadingDatabase() || *started)
      return;
    *started = true;
    app.mainWindow().menus()->loadDemo()->trigger();
  });
  QObject::connect(&state.library(), &TraceLibrary::isWorkingChanged, &state, [&state, started] {
    // Reports only when the library turns idle after the demo was triggered.
    if (state.library().isWorking() || !*started)
      return;
    QTextStream out(stdout);
    const auto selected = state.selection().selectedTrace();
    out << "traces=" << state.library().allTraces().size() << '\n'
        << "sessions=" << state.selection().sessionSummaries().size() << '\n'
        << "showingHome=" << (state.showingHome() ? 1 : 0) << '\n'
        << "selectedRootCause="
        << (selected ? QString::fromUtf8(selected->diff.rootCause.rawValue().data()) : QString()) << '\n'
        << "toast=" << state.toastMessage().value_or(QString()) << '\n'
        << "banner=" << state.bannerError().value_or(QString()) << '\n';
    out.flush();
    // The exit code is 0 without a banner error and 1 with one; the timeout below gives 2.
    QCoreApplication::exit(state.bannerError() ? 1 : 0);
  });
  QTimer::singleShot(60'000, qApp, [] { QCoreApplication::exit(2); });
}

} // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Quillbrook"));
  QApplication::setApplicationName(QStringLiteral("Quillbrook"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillbrook"));

  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption smokeTest(
      QStringLiteral("smoke-test"),
      QStringLiteral("Load the demo dataset through its menu command, print the state and quit."));
  parser.addOption(smokeTest);
  // Ends the process here for --help or an unknown option, before the application state is built.
  parser.process(application);

  quillbrook::QuillbrookApp app;
  if (parser.isSet(smokeTest))
    runSmokeTest(app);
  app.show();
  return QApplication::exec();
}
