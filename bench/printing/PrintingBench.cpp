// Save as PDF of the call log: the printable table over 10,000 call rows (the rows the calls
// table shows, laid out, paginated, with title, page numbers and footers) written by
// QPdfWriter, against a plain QPdfWriter loop that draws the same texts at fixed places. The
// printable should stay within 2 times the plain loop.

#include "personal/CallDataController.h"
#include "window/FRTableViewPrintable.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

constexpr int kRows = 10000;

const QList<QVariantMap> &rows()
{
    static const QList<QVariantMap> shown = [] {
        QList<FRCallInfoPtr> calls;
        calls.reserve(kRows);
        for (int i = 0; i < kRows; ++i)
            calls.append(FRCallInfo::infoWithInfo(
                {{CallKey::CallID, QString::number(i + 1)},
                 {CallKey::Date, QDateTime::fromSecsSinceEpoch(1500000000 + i * 37, Qt::UTC)},
                 {CallKey::Number, QStringLiteral("+1555%1").arg(i % 9973, 7, 10, QLatin1Char('0'))},
                 {CallKey::Name, QStringLiteral("Caller %1").arg(i % 613)},
                 {CallKey::Duration, i % 300},
                 {CallKey::Flags, QString::number(i % 2)}},
                nullptr));
        return CallDataController::makeListing(calls)->rows;
    }();
    return shown;
}

const QList<FRTableViewPrintable::Column> kColumns{{CallDataController::kTypeColumn, "Type", 80},
                                                    {CallDataController::kDateColumn, "Date", 80},
                                                    {CallDataController::kDurationColumn, "Duration", 80},
                                                    {CallDataController::kNumberColumn, "Number", 80},
                                                    {CallDataController::kNameColumn, "Name", 80}};

void plainPdfWriterLoop(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("plain.pdf");
    for (auto _ : state) {
        QPdfWriter writer(path);
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::Letter));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        const double rowHeight = 17 * 468.0 / 608.4;
        double y = 72;
        for (const QVariantMap &row : rows()) {
            if (y + rowHeight > 720) {
                writer.newPage();
                y = 72;
            }
            double x = 72;
            for (const auto &column : kColumns) {
                painter.drawText(QRectF(x, y, 93.6, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                                 row.value(column.identifier).toString());
                x += 93.6;
            }
            y += rowHeight;
        }
        painter.end();
    }
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(plainPdfWriterLoop)->Unit(benchmark::kMillisecond);

void printableTable(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("calls.pdf");
    for (auto _ : state) {
        auto printable = FRTableViewPrintable::initWithView(kColumns, 17, false, rows());
        printable->setFooterLeft(QStringLiteral("Ann's phone"));
        // The plain loop's paper, whatever the page set-up of this run's locale would give.
        printable->setPageSize(QPageSize(QPageSize::Letter));
        printable->setLandscape(false);
        if (!printable->savePDFToPath(path, QStringLiteral("Call Log"), false, false, nullptr))
            state.SkipWithError("the PDF was not written");
    }
    state.counters["bytes"] = double(QFile(path).size());
}
BENCHMARK(printableTable)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Drawing text needs a GUI application; no display is needed for a PDF.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
