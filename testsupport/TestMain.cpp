// Shared main of the test executables: a Qt application object for the event loop, then GoogleTest.
#include <gtest/gtest.h>

#ifdef HLV_TEST_GUI
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#include <clocale>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName(QStringLiteral("HLV Zizer Tests"));
    TestApplication::setApplicationName(QStringLiteral("hlv-tests"));
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
