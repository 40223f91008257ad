// The archive windows' password check on an encrypted backup: wrong then right, the keychain
// choice, two windows checking the same backup at once, and a window gone before the answer.

#include "BackupGenerator.h"
#include "TestHome.h"
#include "TestWait.h"

#include "backup/BackupCredentials.h"
#include "backup/BackupKeychain.h"
#include "backup/BackupPasswordCheck.h"
#include "platform/Paths.h"
#include "shell/SystemFlags.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QObject>

#include <memory>

class BackupPasswordCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        HASDECRYPT = true;
        BackupCredentials::clear();
        mHome = std::make_unique<TestHome>();
        QDir().mkpath(Paths::backupFolder());
        BackupGen::Recipe recipe;
        recipe.encrypted = true;
        recipe.keybag.password = "hunter2";
        recipe.files = {{"HomeDomain", "Library/SMS/sms.db", "sqlite", 3}};
        BackupGen::write(Paths::backupFolder() + "/enc", recipe);
        mBackup = DeviceBackup::initWithPath(Paths::backupFolder() + "/enc", false);
        ASSERT_TRUE(mBackup);
        ASSERT_FALSE(mBackup->hasUnlockedKeybag());
    }
    void TearDown() override { BackupCredentials::clear(); }

    // Runs one check and waits for its follow-up on this (the main) thread.
    BackupPasswordCheck check(const QString &password, bool remember, BackupPasswordCheck::FinishedChecking then)
    {
        QObject window;
        std::optional<BackupPasswordCheck> finished;
        testit({mBackup, password, remember, then}, &window,
               [&finished](const BackupPasswordCheck &result) { finished = result; });
        EXPECT_TRUE(waitUntil([&] { return finished.has_value(); }, 10000));
        return finished.value_or(BackupPasswordCheck{});
    }

    std::unique_ptr<TestHome> mHome;
    DeviceBackupPtr mBackup;
};

TEST_F(BackupPasswordCheckTest, AWrongPasswordThenTheRightOneUnlocks)
{
    using F = BackupPasswordCheck::FinishedChecking;
    const BackupPasswordCheck wrong = check("hunter3", true, F::SetOnMain);
    EXPECT_FALSE(wrong.unlocked());
    EXPECT_TRUE(wrong.workingPassword().isEmpty());
    EXPECT_EQ(wrong.finishedChecking, F::SetOnMain);
    EXPECT_FALSE(mBackup->hasUnlockedKeybag());
    EXPECT_TRUE(BackupKeychain::getOurBackupPassword(false, mBackup->keychainAccount()).isNull());

    const BackupPasswordCheck right = check("hunter2", false, F::SetOnMain);
    EXPECT_TRUE(right.unlocked());
    EXPECT_TRUE(mBackup->hasUnlockedKeybag());
    // Kept for this run (a rebuilt list unlocks from it), not in the keychain unless asked.
    EXPECT_EQ(BackupCredentials::lookup(mBackup->backupFileName()).password, "hunter2");
    EXPECT_TRUE(BackupKeychain::getOurBackupPassword(false, mBackup->keychainAccount()).isNull());
    EXPECT_TRUE(DeviceBackup::initWithPath(mBackup->backupPath(), true)->hasUnlockedKeybag());
}

TEST_F(BackupPasswordCheckTest, ARememberedPasswordGoesToTheKeychain)
{
    const BackupPasswordCheck right = check("hunter2", true, BackupPasswordCheck::FinishedChecking::SetOnMain);
    ASSERT_TRUE(right.unlocked());
    EXPECT_EQ(BackupKeychain::getOurBackupPassword(false, mBackup->keychainAccount()), "hunter2");
    // The next run, memory empty, unlocks from the keychain alone.
    BackupCredentials::clear();
    EXPECT_TRUE(DeviceBackup::initWithPath(mBackup->backupPath(), true)->hasUnlockedKeybag());
}

// Two backup windows share the listed DeviceBackup: each check keeps its own password,
// keychain choice and follow-up, whatever order the threads finish in.
TEST_F(BackupPasswordCheckTest, TwoWindowsCheckingTheSameBackupKeepTheirOwnAnswers)
{
    using F = BackupPasswordCheck::FinishedChecking;
    QObject messagesWindow, callsWindow;
    std::optional<BackupPasswordCheck> messages, calls;
    testit({mBackup, "not it", true, F::SetOnMain}, &messagesWindow,
           [&](const BackupPasswordCheck &result) { messages = result; });
    testit({mBackup, "hunter2", false, F::RequestOnMain}, &callsWindow,
           [&](const BackupPasswordCheck &result) { calls = result; });
    ASSERT_TRUE(waitUntil([&] { return messages && calls; }, 10000));
    EXPECT_EQ(messages->password, "not it");
    EXPECT_TRUE(messages->remember);
    EXPECT_EQ(messages->finishedChecking, F::SetOnMain);
    EXPECT_FALSE(messages->unlocked());
    EXPECT_EQ(calls->password, "hunter2");
    EXPECT_FALSE(calls->remember);
    EXPECT_EQ(calls->finishedChecking, F::RequestOnMain);
    EXPECT_TRUE(calls->unlocked());
    EXPECT_EQ(calls->workingPassword(), "hunter2");
    // Nobody asked to remember the right one.
    EXPECT_TRUE(BackupKeychain::getOurBackupPassword(false, mBackup->keychainAccount()).isNull());
}

TEST_F(BackupPasswordCheckTest, AWindowGoneBeforeTheAnswerGetsNoFollowUp)
{
    auto window = std::make_unique<QObject>();
    bool followedUp = false;
    QObject witness;
    std::optional<BackupPasswordCheck> other;
    testit({mBackup, "hunter2", false, BackupPasswordCheck::FinishedChecking::SetOnMain}, window.get(),
           [&](const BackupPasswordCheck &) { followedUp = true; });
    window.reset();
    // A second check started after the first is answered after it on the main thread.
    testit({mBackup, "hunter2", false, BackupPasswordCheck::FinishedChecking::SetOnMain}, &witness,
           [&](const BackupPasswordCheck &result) { other = result; });
    ASSERT_TRUE(waitUntil([&] { return other.has_value() && mBackup->hasUnlockedKeybag(); }, 10000));
    EXPECT_FALSE(followedUp);
}

// The backup list is rebuilt after every change of the backup folder: an answer concerns the
// window's selection when the folders match, whichever object the list holds now.
TEST_F(BackupPasswordCheckTest, StillSelectedComparesFoldersNotObjects)
{
    const BackupPasswordCheck finished{mBackup, "hunter2", false, BackupPasswordCheck::FinishedChecking::SetOnMain};
    const DeviceBackupPtr rebuilt = DeviceBackup::initWithPath(mBackup->backupPath(), false);
    ASSERT_NE(rebuilt, mBackup);
    EXPECT_TRUE(stillSelected(finished, rebuilt->backupPath()));
    EXPECT_FALSE(stillSelected(finished, Paths::backupFolder() + "/other"));
    EXPECT_FALSE(stillSelected(finished, QString()));
    EXPECT_FALSE(stillSelected(BackupPasswordCheck{}, rebuilt->backupPath()));
}
