// The journal of our temporaries on devices: what a run left is named for that device's next
// connection, what it finished or removed is not, no line, forged or torn, ever names a file
// that is not of our own making, and nothing in the journal's place can hold a copy up.

#include "TestHome.h"
#include "device/DeviceTemporaries.h"
#include "platform/FileNameBytes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using DeviceTemporaries::Entry;

std::string paths(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &entry : entries)
        out << entry.service + QLatin1Char(' ') + entry.path;
    return out.join(QLatin1Char('|')).toStdString();
}

// A line as an earlier run wrote it.
void writeLine(const QByteArray &line)
{
    QDir().mkpath(QFileInfo(DeviceTemporaries::journalPath()).absolutePath());
    QFile journal(DeviceTemporaries::journalPath());
    ASSERT_TRUE(journal.open(QIODevice::Append));
    journal.write(line);
}

QByteArray begun(const QByteArray &fields)
{
    return "+" + fields.toBase64() + "\n";
}

} // namespace

TEST(DeviceTemporaries, OnlyOurUnfinishedTemporariesOfThatDeviceAreLeftBehind)
{
    TestHome home;
    const Entry killed{"phone", "media", "/Fernlow/a/.quillon-upload-1f.qn_resource_file"};
    const Entry finished{"phone", "media", "/Fernlow/.quillon-upload-2.qn_resource_file"};
    const Entry unplugged{"phone", "app:com.example", "/Documents/.quillon-upload-3.qn_resource_file"};
    const Entry otherPhone{"other", "media", "/Fernlow/.quillon-upload-4.qn_resource_file"};
    const Entry writing{"phone", "whole", "/var/mobile/.quillon-upload-5.qn_resource_file"};
    // An earlier run killed while it wrote `killed`: its note, and no end.
    writeLine(begun(QByteArray("phone\0media\0", 12) + killed.path.toUtf8()));
    for (const Entry &entry : {finished, unplugged, otherPhone, writing})
        ASSERT_TRUE(DeviceTemporaries::begin(entry));
    DeviceTemporaries::end(finished, true);
    DeviceTemporaries::end(unplugged, false); // the device went: the file may still be there
    DeviceTemporaries::end(otherPhone, false);
    // A forged line naming a user's file, one naming a file that only looks like ours, a line
    // torn by a kill, and noise.
    writeLine(begun(QByteArray("phone\0media\0/Fernlow/notes.txt", 30)));
    writeLine(begun(QByteArray("phone\0media\0/Fernlow/.quillon-upload-zz.qn_resource_file", 56)));
    writeLine("-garbage\n+\n\n+cGhvbmUAbWVk");
    // The one this run still writes is not taken for left behind.
    EXPECT_EQ(paths(DeviceTemporaries::leftBehind("phone")),
              "media " + killed.path.toStdString() + "|app:com.example " + unplugged.path.toStdString());
    EXPECT_EQ(paths(DeviceTemporaries::leftBehind("other")), "media " + otherPhone.path.toStdString());
    DeviceTemporaries::end(writing, false);
    DeviceTemporaries::end(killed, true);
    DeviceTemporaries::end(unplugged, true);
    EXPECT_EQ(paths(DeviceTemporaries::leftBehind("phone")), "whole " + writing.path.toStdString());
}

TEST(DeviceTemporaries, TheJournalStaysSmallAndKeepsWhatIsLeft)
{
    TestHome home;
    const Entry left{"phone", "media", "/Fernlow/.quillon-upload-abc.qn_resource_file"};
    ASSERT_TRUE(DeviceTemporaries::begin(left));
    DeviceTemporaries::end(left, false);
    for (int i = 0; i < 500; ++i) {
        const Entry each{"phone", "media", QStringLiteral("/Fernlow/.quillon-upload-%1.qn_resource_file").arg(i, 0, 16)};
        ASSERT_TRUE(DeviceTemporaries::begin(each));
        DeviceTemporaries::end(each, true);
    }
    EXPECT_LT(QFile(DeviceTemporaries::journalPath()).size(), 80 * 1024);
    EXPECT_EQ(paths(DeviceTemporaries::leftBehind("phone")), "media " + left.path.toStdString());
}

TEST(DeviceTemporaries, OurNamesAreOnlyThoseACopyOrAReplaceMakes)
{
    for (const char *name : {".quillon-upload-0.qn_resource_file", ".quillon-upload-deadbeef.qn_resource_file",
                             ".quillon-copying-0123abcd", ".quillon-replacing-00000000", ".quillon-replaced-ffffffff"})
        EXPECT_TRUE(DeviceTemporaries::isOurName(name)) << name;
    for (const char *name : {"notes.txt", ".quillon-upload-.qn_resource_file", ".quillon-upload-123456789.qn_resource_file",
                             ".quillon-upload-xyz.qn_resource_file", ".quillon-upload-1.qn_resource_file/x",
                             ".quillon-download-1", "a.quillon-upload-1.qn_resource_file", ".quillon-replaced-1234567",
                             ".quillon-replaced-0123abcd.txt", ".quillon-moving-0123abcd", ".quillon-copying-0123ABCD"})
        EXPECT_FALSE(DeviceTemporaries::isOurName(name)) << name;
}

// An item stepped aside for its replacement comes back with the name it stands for (and the
// upload it waits on); one whose names lead out of its own folder, forged or torn, never does.
TEST(DeviceTemporaries, AnItemSteppedAsideGoesBackOnlyBesideItself)
{
    TestHome home;
    const Entry aside{"phone", "media", "/Fernlow/Docs/.quillon-replaced-0123abcd", "/Fernlow/Docs/song.txt"};
    const Entry journal{"phone", "media", "/Recordings/.quillon-replaced-89abcdef", "/Recordings/Recordings.db-wal",
                        "/Recordings/RecordingsTemp.db"};
    for (const Entry &entry : {aside, journal}) {
        ASSERT_TRUE(DeviceTemporaries::begin(entry));
        DeviceTemporaries::end(entry, false);
    }
    const auto forged = [](const QByteArray &path, const QByteArray &standsFor, const QByteArray &replacedBy) {
        writeLine(begun(QByteArray("phone\0media\0", 12) + path + '\0' + standsFor + '\0' + replacedBy));
    };
    forged("/Fernlow/Docs/.quillon-replaced-11111111", "/Fernlow/Other/song.txt", "");
    forged("/Fernlow/Docs/.quillon-replaced-22222222", "/Fernlow/Docs/..", "");
    forged("/Fernlow/Docs/.quillon-replaced-33333333", "/Fernlow/Docs/song.txt", "/Fernlow/elsewhere.db");
    forged("/Fernlow/Docs/notes.txt", "/Fernlow/Docs/song.txt", "");
    forged("/Fernlow/Docs/.quillon-replaced-44444444", "", "");

    const QList<Entry> left = DeviceTemporaries::leftBehind("phone");
    ASSERT_EQ(left.size(), 2) << paths(left);
    EXPECT_EQ(left.at(0), aside);
    EXPECT_EQ(left.at(1), journal);
    EXPECT_TRUE(DeviceTemporaries::awaits("phone", "/Recordings/RecordingsTemp.db"));
    EXPECT_FALSE(DeviceTemporaries::awaits("other", "/Recordings/RecordingsTemp.db"));
    EXPECT_FALSE(DeviceTemporaries::awaits("phone", "/Fernlow/elsewhere.db"));
    DeviceTemporaries::end(journal, true);
    EXPECT_FALSE(DeviceTemporaries::awaits("phone", "/Recordings/RecordingsTemp.db"));
}

TEST(DeviceTemporaries, ANameThatIsNotUtf8ComesBackAsTheSameBytesAndAPipeInTheJournalsPlaceHoldsNothing)
{
    TestHome home;
    // A folder of the device whose name is not UTF-8.
    const Entry odd{"phone", "media", FileNameBytes::decode(QByteArray("/Fernlow/caf\xe9/.quillon-upload-7.qn_resource_file"))};
    ASSERT_TRUE(DeviceTemporaries::begin(odd));
    DeviceTemporaries::end(odd, false);
    const QList<Entry> left = DeviceTemporaries::leftBehind("phone");
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(FileNameBytes::encode(left.first().path), FileNameBytes::encode(odd.path));

    ASSERT_TRUE(QFile::remove(DeviceTemporaries::journalPath()));
    ASSERT_EQ(mkfifo(QFile::encodeName(DeviceTemporaries::journalPath()).constData(), 0600), 0);
    const Entry next{"phone", "media", "/Fernlow/.quillon-upload-8.qn_resource_file"};
    EXPECT_FALSE(DeviceTemporaries::begin(next)); // would wait for a reader for good: refused
    DeviceTemporaries::end(next, true);
    EXPECT_TRUE(DeviceTemporaries::leftBehind("phone").isEmpty());
}
