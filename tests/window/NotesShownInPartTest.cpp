// A note whose words sit in markup the views do not show (MathML, SVG, a template, those nested
// twenty deep, text after the body's end) is never taken for less than it is: the viewer says it is shown in part, and the
// editor shows it read-only with the reason above the text and OK off, so no save can write the
// note without those words. A note shown whole says nothing and is edited as ever.

#include "NotesViewerRig.h"

#include "window/NoteEditSheet.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// "Hidden" inside `levels` of the markup no view shows, outermost first.
QByteArray hiddenIn(int levels)
{
    static const std::pair<const char *, const char *> kKinds[] = {
        {"<math><mtext>", "</mtext></math>"}, {"<svg><foreignObject>", "</foreignObject></svg>"}, {"<template>", "</template>"}};
    QByteArray opening, closing;
    for (int i = 0; i < levels; ++i) {
        opening += kKinds[i % 3].first;
        closing.prepend(kKinds[i % 3].second);
    }
    return opening + "Hidden" + closing;
}

QLabel *noticeOf(NotesViewerRig &rig)
{
    return rig.view->parentWidget()->findChild<QLabel *>(QStringLiteral("noteAreaNotice"));
}

} // namespace

TEST(NotesShownInPart, AWordNoViewShowsMakesTheNoteShownInPartAndReadOnly)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QList<std::pair<QByteArray, QByteArray>> bodies{
        {"MathML", "<math><mtext>Hidden</mtext></math>"},
        {"SVG", "<svg><foreignObject>Hidden</foreignObject></svg>"},
        {"Template", "<template>Hidden</template>"},
        {"Twenty deep", hiddenIn(20)},
        {"Beside shown text", "<div>Shown</div><div><template>Hidden</template></div>"},
        {"After the body's end", "<div>Shown</div></body><div>Hidden</div>"},
        {"Whole", "<div>Shown</div><style>div { color: red }</style>"},
    };
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   int(bodies.size()) + 2));
    for (const auto &[title, body] : bodies) {
        SCOPED_TRACE(title.constData());
        const bool whole = title == "Whole";
        ASSERT_TRUE(rig.selectTitled(QString::fromUtf8(title)));
        if (whole) {
            ASSERT_TRUE(rig.waitUntilShown());
            QCoreApplication::processEvents();
            ASSERT_TRUE(noticeOf(rig));
            EXPECT_TRUE(noticeOf(rig)->isHidden());
        } else {
            EXPECT_TRUE(waitUntil([&] { return noticeOf(rig) && !noticeOf(rig)->isHidden(); }, kLiveDeviceWaitMs));
        }

        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->okButton->isEnabled(), whole);
        EXPECT_EQ(sheet->editSheetWeb->isReadOnly(), !whole);
        EXPECT_EQ(sheet->editSheetReason->isVisible(), !whole);
        if (!whole)
            EXPECT_TRUE(sheet->editSheetReason->text().startsWith(QLatin1String("Part of this note can't be shown here")))
                << qPrintable(sheet->editSheetReason->text());
        sheet->cancelButton->click();
        waitUntil([&] { return !sheet || !sheet->isVisible(); }, kLiveDeviceWaitMs);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(rig.window.syncList().isEmpty());
}
