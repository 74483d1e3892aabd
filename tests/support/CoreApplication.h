// The one Qt application object of a test program that runs Qt's event loop without a main of
// its own for it: made at the first call (unless the program has one already), kept until the
// program ends. Qt allows one per process, whichever tests of the program run.
#pragma once

#include <QCoreApplication>

namespace vestrel::testing {

inline QCoreApplication& CoreApplication() {
  if (QCoreApplication* running = QCoreApplication::instance()) return *running;
  static int argc = 1;
  static char name[] = "vestrel_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

}  // namespace vestrel::testing
