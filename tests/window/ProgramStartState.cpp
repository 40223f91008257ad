// Each window test stands for one start of the program, yet all of them may run in one process
// (the asan preset, a --gtest_filter run of several): before each test, what the one before
// left in process-wide state goes back to what a start of the program finds.

#include "backup/BackupSessionFlags.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ProgramStartState : public ::testing::EmptyTestEventListener
{
    void OnTestProgramStart(const ::testing::UnitTest &) override
    {
        // The device library takes its backend at its first call, once per process: a test
        // with no simulated devices of its own would choose this computer's real devices for
        // every test after it, the simulated ones included.
        if (qEnvironmentVariableIsEmpty("QUILLON_SIM_DEVICES")) {
            mNoDevices = std::make_unique<QTemporaryDir>();
            qputenv("QUILLON_SIM_DEVICES", mNoDevices->path().toUtf8());
        }
    }
    void OnTestProgramEnd(const ::testing::UnitTest &) override
    {
        if (mNoDevices) {
            qunsetenv("QUILLON_SIM_DEVICES");
            mNoDevices.reset();
        }
    }
    void OnTestStart(const ::testing::TestInfo &) override
    {
        // A test's click with Ctrl or Shift leaves the key held for the application until
        // the next input event; a person's hand lets go of it. Held, it turns the next test's
        // row selections into additions and removals.
        if (QGuiApplication::keyboardModifiers() != Qt::NoModifier) {
            QWindow window;
            QTest::keyRelease(&window, Qt::Key_Control, Qt::NoModifier);
        }
        // What a connected device's backup session decided about its protocol: no device is
        // connected at a start.
        is20Stuff.store(false);
        gDontAllowRestoreOn40.store(false);
        gUsingOldStuff.store(false);
        gOldestProtocolOnly.store(false);
    }

    std::unique_ptr<QTemporaryDir> mNoDevices;
};

const bool kRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProgramStartState);
    return true;
}();

} // namespace
