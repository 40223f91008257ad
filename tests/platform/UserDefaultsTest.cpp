#include "MainThreadLockCheck.h"
#include "TestHome.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsWriter.h"

#include <QDateTime>
#include <QFile>
#include <QVariantList>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(UserDefaults, KeepsTypesAndReadsAbsentKeysAsEmpty)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    EXPECT_FALSE(d.contains("USE_WIFI"));
    EXPECT_FALSE(d.boolForKey("USE_WIFI"));
    EXPECT_EQ(d.integerForKey("messageSort"), 0);

    d.setBool(true, "USE_WIFI");
    d.setInteger(3, "SMS_EXPORT_FORMAT2");
    d.setObject(QVariantList{QVariantMap{{"uid", "abc"}, {"connect", true}}}, "KnownDevices");
    d.synchronize();

    EXPECT_TRUE(d.boolForKey("USE_WIFI"));
    EXPECT_EQ(d.integerForKey("SMS_EXPORT_FORMAT2"), 3);
    const QVariantList known = d.objectForKey("KnownDevices").toList();
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known.first().toMap().value("uid").toString(), "abc");

    d.removeObject("USE_WIFI");
    EXPECT_FALSE(d.contains("USE_WIFI"));
}

TEST(UserDefaults, SeveralValuesAtOnceRefuseOnlyTheUnwritableOne)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    d.setObjects({{"MSG_SIZE", 10}, {"SHOW_SMS", true}, {"BROKEN", QString::fromUtf8("a\0b", 3)}, {"NONE", QVariant()}});
    d.synchronize();
    EXPECT_EQ(d.integerForKey("MSG_SIZE"), 10);
    EXPECT_TRUE(d.boolForKey("SHOW_SMS"));
    EXPECT_FALSE(d.contains("BROKEN"));
    EXPECT_FALSE(d.contains("NONE"));
}

TEST(UserDefaults, OnlyAChangeRewritesTheFile)
{
    // Each write waits for the disk; the program sets some values again at every start.
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    d.setObjects({{"PRINT_SELECTION", true}, {"MSG_SIZE", 10}});
    // The file is replaced as a whole by each write, so a write gives it a new inode.
    auto inode = [] {
        struct stat st {};
        ::stat(QFile::encodeName(UserDefaults::storePath()).constData(), &st);
        return st.st_ino;
    };
    const struct {
        const char *name;
        std::function<void()> set;
        bool rewrites;
    } cases[] = {
        {"the same bool", [&] { d.setBool(true, "PRINT_SELECTION"); }, false},
        {"the same values at once", [&] { d.setObjects({{"PRINT_SELECTION", true}, {"MSG_SIZE", 10}}); }, false},
        {"the same number as another type", [&] { d.setInteger(1, "PRINT_SELECTION"); }, true},
        {"another value", [&] { d.setInteger(12, "MSG_SIZE"); }, true},
        {"one new value among stored ones", [&] { d.setObjects({{"MSG_SIZE", 12}, {"SHOW_SMS", true}}); }, true},
        {"the removal of an absent key", [&] { d.removeObject("NEVER_SET"); }, false},
    };
    // The file is written by a thread of its own: each look waits for the writes asked for
    // (without reading the file again, which would give the values the file's types).
    UserDefaultsWriter::flush();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const ino_t before = inode();
        c.set();
        UserDefaultsWriter::flush();
        EXPECT_EQ(inode() != before, c.rewrites);
    }
    d.synchronize();
    EXPECT_EQ(d.objectForKey("PRINT_SELECTION").typeId(), QMetaType::LongLong);
    EXPECT_EQ(d.integerForKey("MSG_SIZE"), 12);
    EXPECT_TRUE(d.boolForKey("SHOW_SMS"));
}

TEST(UserDefaults, EachHomeHasItsOwnStore)
{
    {
        TestHome first;
        UserDefaults::standard().setInteger(7, "messageSort");
        UserDefaults::standard().synchronize();
    }
    TestHome second;
    EXPECT_FALSE(UserDefaults::standard().contains("messageSort"));
}

// The file is written by a thread of its own: changes made by several threads at once, and a
// change left unwritten when the store moves to another home, all reach their files.
TEST(UserDefaults, EveryChangeReachesItsFile)
{
    TestHome first;
    UserDefaults &d = UserDefaults::standard();
    const QString firstStore = UserDefaults::storePath();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 1; i <= 200; ++i)
                d.setInteger(i, QStringLiteral("counter%1").arg(t));
        });
    for (std::thread &thread : threads)
        thread.join();
    d.setInteger(7, "messageSort");
    {
        // Another home: the first one's last change is written to the first one's file.
        TestHome second;
        EXPECT_FALSE(d.contains("messageSort"));
    }
    const std::optional<QVariant> written = PropertyList::fromFile(firstStore);
    ASSERT_TRUE(written);
    const QVariantMap values = written->toMap();
    EXPECT_EQ(values.value("messageSort").toInt(), 7);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(values.value(QStringLiteral("counter%1").arg(t)).toInt(), 200) << "thread " << t;
}

// A large store (a few megabytes) changed and read back by a worker while the main thread
// changes and reads it: the main thread waits on neither the values' lock nor the writer's.
TEST(UserDefaults, AWorkerChangingALargeStoreNeverHoldsTheMainThread)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    QVariantMap large;
    for (int i = 0; i < 20000; ++i)
        large.insert(QStringLiteral("recent %1").arg(i), QStringLiteral("item %1").arg(i));
    large.insert(QStringLiteral("blob"), QByteArray(4 << 20, 'b'));
    d.setObjects(large);
    d.synchronize();
    const MainThreadLockCheck lockCheck;
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        for (int i = 0; !stop.load(); ++i) {
            d.setInteger(i, "worker");
            d.synchronize();
        }
    });
    for (int i = 0; i < 300; ++i) {
        d.setInteger(i, "main");
        EXPECT_EQ(d.integerForKey("main"), i);
    }
    stop.store(true);
    worker.join();
    d.synchronize();
    EXPECT_EQ(d.integerForKey("main"), 299);
    EXPECT_EQ(d.objectForKey("blob").toByteArray().size(), 4 << 20);
}

// A process killed in the middle of a write of its store leaves the file of before the write
// or of after it, never part of one.
TEST(UserDefaults, AKillDuringAWriteLeavesTheOldFileOrTheNew)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    const QByteArray large(1 << 20, 'k');
    d.setObject(large, "large");
    d.setInteger(0, "generation");
    d.synchronize();
    qint64 lastGeneration = 0;
    for (int round = 0; round < 8; ++round) {
        int written[2];
        ASSERT_EQ(::pipe(written), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(written[0]);
            // A forked child writes each change before the call returns: it rewrites the file
            // for as long as it lives, and says so after each write.
            for (qint64 generation = lastGeneration + 1;; ++generation) {
                d.setInteger(generation, "generation");
                if (::write(written[1], "w", 1) != 1)
                    ::_exit(1);
            }
        }
        ::close(written[1]);
        // Killed in the middle of a later write, after a different number of whole ones each
        // round.
        int heard = 0;
        char byte = 0;
        while (heard < round + 1 && ::read(written[0], &byte, 1) == 1)
            ++heard;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ::close(written[0]);
        ASSERT_EQ(heard, round + 1) << "round " << round << ": the child ended before writing the file";
        const std::optional<QVariant> read = PropertyList::fromFile(UserDefaults::storePath());
        ASSERT_TRUE(read) << "round " << round << ": the file cannot be read";
        const QVariantMap values = read->toMap();
        EXPECT_EQ(values.value("large").toByteArray(), large) << "round " << round;
        const qint64 generation = values.value("generation").toLongLong();
        EXPECT_GE(generation, lastGeneration + round + 1) << "round " << round << ": a whole write was lost";
        lastGeneration = generation;
    }
}

TEST(UserDefaults, HostStyleBoolAndIntegerReadings)
{
    struct Case {
        QVariant value;
        bool asBool;
        qint64 asInteger;
    } cases[] = {
        {QVariant(), false, 0},
        {QVariant(QStringLiteral("YES")), true, 0},
        {QVariant(QStringLiteral("no")), false, 0},
        {QVariant(QStringLiteral("12")), true, 12},
        {QVariant(2.9), true, 2},
        {QVariant(0), false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(variantBoolValue(c.value), c.asBool);
        EXPECT_EQ(variantIntegerValue(c.value), c.asInteger);
    }
}

TEST(UserDefaults, IntegerReadingsOfOutOfRangeValuesSaturate)
{
    // A hand-edited store may hold any real; its integer reading must not wrap or be undefined.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    const struct {
        const char *name;
        QVariant value;
        qint64 asInteger;
    } cases[] = {
        {"huge real", 1e300, kMax},
        {"huge negative real", -1e300, kMin},
        {"two to the 63rd", 9223372036854775808.0, kMax},
        {"largest below it", 9223372036854774784.0, 9223372036854774784LL},
        {"infinity", std::numeric_limits<double>::infinity(), kMax},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
        {"huge text", QStringLiteral("1e300"), kMax},
        {"huge negative text", QStringLiteral("-1e30"), kMin},
        {"huge unsigned", QVariant(std::numeric_limits<quint64>::max()), kMax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(variantIntegerValue(c.value), c.asInteger);
    }
}

TEST(UserDefaults, TypesSurviveARestart)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    d.setBool(true, "USE_WIFI");
    d.setInteger(1, "messageSort");
    d.setObject(2.5, "splitPosition");
    d.setObject(QStringLiteral("1"), "TEMP_LOCATION");
    d.setObject(when, "lastSeen");

    d.synchronize(); // reads the file again, as the next launch would
    EXPECT_EQ(d.objectForKey("USE_WIFI").typeId(), QMetaType::Bool);
    EXPECT_EQ(d.objectForKey("messageSort").toLongLong(), 1);
    EXPECT_NE(d.objectForKey("messageSort").typeId(), QMetaType::Bool);
    EXPECT_EQ(d.objectForKey("splitPosition").typeId(), QMetaType::Double);
    EXPECT_EQ(d.objectForKey("TEMP_LOCATION").typeId(), QMetaType::QString);
    EXPECT_EQ(d.objectForKey("lastSeen").toDateTime(), when);
}

TEST(UserDefaults, DatesKeepTheirMillisecondsAndUnwritableValuesAreRefusedAlone)
{
    TestHome home;
    UserDefaults &d = UserDefaults::standard();
    const QDateTime withMs(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC);
    const QDateTime beforeEpoch(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    d.setObject(withMs, "lastSeen");
    d.setObject(beforeEpoch, "longAgo");
    // Years the file's text form cannot hold, and a string that would come back cut.
    d.setObject(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC), "farFuture");
    d.setObject(QDateTime(QDate(-5, 1, 1), QTime(0, 0), Qt::UTC), "farPast");
    d.setObject(QString("cut") + QChar(0) + QString("here"), "withNul");
    d.setInteger(4, "afterThem");
    d.synchronize();
    EXPECT_EQ(d.objectForKey("lastSeen").toDateTime(), withMs);
    EXPECT_EQ(d.objectForKey("longAgo").toDateTime(), beforeEpoch);
    EXPECT_FALSE(d.contains("farFuture"));
    EXPECT_FALSE(d.contains("farPast"));
    EXPECT_FALSE(d.contains("withNul"));
    EXPECT_EQ(d.integerForKey("afterThem"), 4);
}

TEST(UserDefaults, ADamagedStoreReadsAsEmptyAndIsReplaced)
{
    TestHome home;
    home.writeFile(".config/Quillon/Quillon.plist", "not a property list");
    UserDefaults &d = UserDefaults::standard();
    d.synchronize();
    EXPECT_FALSE(d.contains("USE_WIFI"));
    d.setBool(true, "USE_WIFI");
    d.synchronize();
    EXPECT_TRUE(d.boolForKey("USE_WIFI"));
}
