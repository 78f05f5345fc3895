// Entry point of the window tests: one QApplication (offscreen unless a platform is chosen)
// for every case, with the window's built-in faces as the program has them.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/embedded_fonts.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    solvane::embedded_fonts::use_everywhere();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
