// One QApplication for the whole test process, on the offscreen platform
// unless the caller chose another.

#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/wine_environment.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    tarnwick::testing_support::restoreQtVariablesUnderWine();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
