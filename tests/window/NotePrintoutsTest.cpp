// Notes printed as a person prints them from the window, on an older phone's notes: a printout
// gives each note as the note viewer showed it, from the verdict the viewer reached, and never
// lays a note out again to decide for itself.

#include "NotesViewerRig.h"

#include <QDirIterator>
#include <QScopeGuard>

#include <signal.h>
#include <unistd.h>

// Named: the unity build joins this file with others.
namespace NotePrintouts {

// The measuring children (quillon-note-layout) this process started, by their process ids.
QList<pid_t> measuringChildren()
{
    QList<pid_t> found;
    QDirIterator processes(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (processes.hasNext()) {
        const QString folder = processes.next();
        bool number = false;
        const pid_t pid = pid_t(QFileInfo(folder).fileName().toInt(&number));
        QFile stat(folder + QStringLiteral("/stat"));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest.at(1).toInt() == getpid() && line.mid(open + 1, close - open - 1).startsWith("quillon-note-la"))
            found << pid;
    }
    return found;
}

} // namespace NotePrintouts

// A table of 300 rows is measured when the viewer first shows it, and shown formatted. Then no
// measuring can be had any more (its kept child is gone, and another cannot start): Save as PDF
// prints the table formatted all the same, as the viewer shows it, for the verdict is the
// viewer's. A printout that measured for itself would find nothing and print it flattened.
TEST(NotePrintouts, APrintoutFollowsTheVerdictTheViewerReached)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    QFile table(fixturePath(QStringLiteral("window/fuzz/note_layout/ordinary-table-300-rows.html")));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Table", table.readAll()}}),
                                   3));
    ASSERT_EQ(rig.table->model()->index(0, 1).data().toString(), QStringLiteral("Table"));
    rig.table->selectRow(0);
    // Measured first: a child started and four layouts, which a machine loaded many times over
    // stretches past the usual wait.
    ASSERT_TRUE(waitUntil([&] { return rig.view->toPlainText().contains(QLatin1String("row 299 right")); },
                          6 * kLiveDeviceWaitMs));
    ASSERT_FALSE(rig.view->toPlainText().startsWith(WrittenHTML::flattenedNotice()));

    qputenv("QUILLON_NOTE_LAYOUT_PROGRAM", "/nonexistent/quillon-note-layout");
    const auto restore = qScopeGuard([] { qunsetenv("QUILLON_NOTE_LAYOUT_PROGRAM"); });
    const QList<pid_t> children = NotePrintouts::measuringChildren();
    ASSERT_FALSE(children.isEmpty()) << "the viewer measured the table in a child kept for the next body";
    for (const pid_t child : children)
        ::kill(child, SIGKILL);

    QTemporaryDir folder;
    const QString pdf = rig.saveAsPDF(folder.path());
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_TRUE(pdf.contains(QLatin1String("row 299 right")));
    EXPECT_FALSE(pdf.contains(QLatin1String("without its formatting"))) << qPrintable(pdf.left(400));
}
