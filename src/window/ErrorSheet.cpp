#include "ErrorSheet.h"

#include "FRInfoPanel.h"
#include "device/DeviceTemporaries.h"
#include "platform/QueuedCall.h"
#include "shell/VarnekLogger.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

std::atomic<bool> gShowingError{false};

ErrorSheet::ErrorSheet(QWidget *window)
    : QObject(window)
    , mWindow(window)
{
}

QString ErrorSheet::messageWithCode(const QString &message, long code)
{
    if (code == 0)
        return message;
    return message + QStringLiteral("\n (Error: %1)").arg(code);
}

QString ErrorSheet::messageWithHexCode(const QString &message, long code)
{
    if (code == 0)
        return message;
    // Framework codes are 32-bit (0xe8000025): an int that carried one is negative.
    return message + QStringLiteral("\n (Error: %1)").arg(quint32(code), 0, 16);
}

void ErrorSheet::reportError(const QString &title, const QString &message, long code)
{
    queue(Report{title, message, code, Kind::Plain, {}});
}

void ErrorSheet::reportFatalError(const QString &title, const QString &message, long code,
                                  std::function<void(bool retry)> ended)
{
    queue(Report{title, message, code, Kind::Fatal, std::move(ended)});
}

void ErrorSheet::reportRetryError(const QString &title, const QString &message, long code,
                                  std::function<void(bool retry)> ended)
{
    queue(Report{title, message, code, Kind::Retry, std::move(ended)});
}

void ErrorSheet::queue(const Report &given)
{
    Report report = given;
    // Whichever command it refused (a copy, a replace, a move, a memo delete), the person is
    // told why nothing was changed on the phone.
    if (report.code == DeviceTemporaries::kJournalUnwritable)
        report.message = tr("Nothing was changed on the device: Quillon could not write down the steps of this change "
                            "in its data folder (%1), which it needs to put the change right if it is cut short. "
                            "The disk may be full.").arg(DeviceTemporaries::journalPath());
    ++mOnTheirWay;
    QMetaObject::invokeMethod(this, QueuedCall([this, report] {
        doReportError(report);
        --mOnTheirWay;
    }), Qt::QueuedConnection);
}

void ErrorSheet::doReportError(const Report &report)
{
    VarnekLog("Error: %s: %s (%ld)", qUtf8Printable(report.title), qUtf8Printable(report.message), report.code);
    mWaiting.append(report);
    if (mSheet || mOpening)
        return; // it follows when the open sheet closes
    mOpening = true;
    QTimer::singleShot(kDelayMs, this, [this] { _doReportError(); });
}

void ErrorSheet::_doReportError()
{
    mOpening = false;
    if (mSheet || mWaiting.isEmpty())
        return;
    const Report report = mWaiting.takeFirst();
    auto *sheet = new QMessageBox(QMessageBox::Warning, report.title, report.title, QMessageBox::NoButton, mWindow);
    QAbstractButton *quit = nullptr;
    if (report.kind == Kind::Plain) {
        sheet->setStandardButtons(QMessageBox::Ok);
        sheet->setInformativeText(messageWithCode(report.message, report.code));
    } else {
        quit = sheet->addButton(tr("Quit"), QMessageBox::DestructiveRole);
        if (report.kind == Kind::Retry)
            sheet->setDefaultButton(sheet->addButton(tr("Retry"), QMessageBox::AcceptRole));
        sheet->setInformativeText(messageWithHexCode(report.message, report.code));
    }
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    mSheet = sheet;
    if (report.ended) {
        connect(sheet, &QDialog::finished, this, [sheet, quit, ended = report.ended] {
            ended(!quit || sheet->clickedButton() != quit);
        });
    }
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (mSheet == sheet)
            mSheet = nullptr;
        if (!mWaiting.isEmpty() && !mOpening) {
            mOpening = true;
            QTimer::singleShot(kDelayMs, this, [this] { _doReportError(); });
        }
    });
    sheet->open();
}

QMessageBox *ErrorSheet::attachedSheet() const
{
    return mSheet;
}

void ErrorSheet::endAttachedSheet()
{
    if (mSheet)
        mSheet->done(0);
}

void ErrorSheet::showPanel(const QString &title, const QString &message, bool errorPanel)
{
    FRInfoPanel::runOverWindow(mWindow, title, message, tr("OK"), QString(), QString(), nullptr, {}, errorPanel);
}
