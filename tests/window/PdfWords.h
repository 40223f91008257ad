#pragma once
// A PDF's words with their boxes, as poppler's pdftotext -bbox reads them, page by page, and
// the check every printed list must pass: on each page the column headings in order at the
// top, the rows' words at least 9 points high inside the printable area.

#include "window/FRTableViewPrintable.h"

#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QStringList>

struct PdfWord {
    QString text;
    QRectF box;
};

struct PdfWordPage {
    QSizeF size;
    QList<PdfWord> words;
};

inline QList<PdfWordPage> pdfWords(const QString &path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-bbox"), path, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        return {};
    const QString xhtml = QString::fromUtf8(pdftotext.readAllStandardOutput());
    QList<PdfWordPage> pages;
    static const QRegularExpression tag(
        QStringLiteral("<page width=\"([\\d.]+)\" height=\"([\\d.]+)\">|<word xMin=\"([\\d.]+)\" "
                       "yMin=\"([\\d.]+)\" "
                       "xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
    for (const QRegularExpressionMatch &m : tag.globalMatch(xhtml)) {
        if (!m.captured(1).isEmpty()) {
            pages.append({QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble()), {}});
        } else if (!pages.isEmpty()) {
            const QPointF from(m.captured(3).toDouble(), m.captured(4).toDouble());
            const QPointF to(m.captured(5).toDouble(), m.captured(6).toDouble());
            pages.last().words.append({m.captured(7), QRectF(from, to)});
        }
    }
    return pages;
}

// What keeps the printout at `path` from reading well (empty: nothing). `rows` gets the words
// of the rows (not headings, title or footers), page by page.
inline QStringList unreadable(const QString &path, const QStringList &headings,
                              QList<QList<PdfWord>> *rows = nullptr)
{
    QStringList faults;
    const QList<PdfWordPage> pages = pdfWords(path);
    if (pages.isEmpty())
        faults << QStringLiteral("no pages");
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const PdfWordPage &page = pages.at(p);
        const QRectF content = FRViewPrintable::pageGeometry(page.size).content();
        double headingBottom = content.top(), x = 0;
        for (const QString &heading : headings) {
            const auto found = std::find_if(page.words.begin(), page.words.end(),
                                            [&](const PdfWord &w) { return w.text == heading; });
            if (found == page.words.end() || found->box.top() > content.top() + 20 ||
                found->box.left() <= x) {
                faults << QStringLiteral("page %1: no heading \"%2\" in its place")
                              .arg(p + 1)
                              .arg(heading);
                continue;
            }
            x = found->box.left();
            headingBottom = std::max(headingBottom, found->box.bottom());
        }
        QList<PdfWord> body;
        for (const PdfWord &word : page.words) {
            if (word.box.top() < headingBottom || word.box.bottom() > content.bottom())
                continue; // headings, title, page number and footers
            body.append(word);
            if (word.box.height() < 9)
                faults << QStringLiteral("page %1: \"%2\" is %3 points high")
                              .arg(p + 1)
                              .arg(word.text)
                              .arg(word.box.height());
        }
        if (body.isEmpty())
            faults << QStringLiteral("page %1: no rows").arg(p + 1);
        if (rows)
            rows->append(body);
    }
    return faults;
}
