#pragma once
// A printable copy of a list: the rows of a table laid out on pages, with the page title,
// page number and footers. The message rows print as bubbles; the other lists' rows print
// their columns as the table shows them, under the column headings on every page, across the
// page's whole printable width at a size read with ease. Rows are kept
// whole on a page; a row taller than a whole page is cut across pages (never an endless run
// of empty pages). Pages are drawn in points on a PDF writer or a printer.
//
// FRViewPrintable is the page decoration and the page drawing every printable shares;
// FRTableViewPrintable the table of rows. A printable is made on the main thread from a copy
// of the list's printing objects (ListControllerInterface::objectsForPrinting) and the
// table's columns, and holds nothing of the window, so a worker can draw it. Threads: one
// printable is used by one thread at a time; it draws with QPainter and text layout only.

#include "messages/FRSMSInfo.h"

#include <QFont>
#include <QMarginsF>
#include <QPageSize>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>

class ListControllerInterface;
class QPainter;
class QTableView;
class QPagedPaintDevice;
class SMSDataController;

class FRViewPrintable
{
public:
    virtual ~FRViewPrintable() = default;

    // What a page looks like for a paper size: margins min(height / 11, 72) top and bottom,
    // min(width / 8.5, 72) left and right; title bold of min(trunc(width / 75), 10) points;
    // page number and footers of min(trunc(width / 68), 9) points.
    struct PageGeometry
    {
        QSizeF paper;
        QMarginsF margins;
        double titleSize = 0;
        double numberSize = 0;
        QRectF content() const;
    };
    static PageGeometry pageGeometry(const QPageSize &paper);
    // The smallest text a printout has, read with ease on A4 and Letter.
    static constexpr double kMinimumPoints = 9;
    static PageGeometry pageGeometry(const QSizeF &paperInPoints);

    void setTitle(const QString &title) { mTitle = title; }
    QString title() const { return mTitle; }
    void setFooterLeft(const QString &footer) { mFooterLeft = footer; }
    void setNeverAlternatingBackground(bool never) { mNeverAlternatingBackground = never; }
    // The paper and orientation, from Page Setup when the printable is made.
    void setPageSize(const QPageSize &paper) { mPaper = paper; }
    QPageSize pageSize() const { return mPaper; }
    void setLandscape(bool landscape) { mLandscape = landscape; }
    bool landscape() const { return mLandscape; }
    SMSDataController *controller() const { return mSmsData; }
    void setController(SMSDataController *controller) { mSmsData = controller; }
    // "NSPrintHeaderAndFooter" (on from the first printable made): title, number and footers
    // are drawn only while it is on.
    static bool headerAndFooter();

    // Title, "- n -", the left footer and the date on the page of `geometry`.
    void drawPageBorder(QPainter *painter, const PageGeometry &geometry, int page) const;

    // Draws every page on `device`, a PDF writer or a printer at 72 dots per inch that draws
    // the whole sheet (the margins are drawn here). False with *error when it could not draw.
    bool printOn(QPagedPaintDevice &device, QString *error = nullptr);

    // Stores the path and title; writes the PDF now unless `justQueue` (then saveThePDF
    // later). False with *error when the file could not be written.
    bool savePDFToPath(const QString &path, const QString &title, bool revealIt, bool justQueue,
                       SMSDataController *controller, QString *error = nullptr);
    // Writes the stored path; nothing without one. A failed write leaves no file there.
    bool saveThePDF(QString *error = nullptr);
    QString savePath() const { return mSavePath; }
    void setSavePath(const QString &path) { mSavePath = path; }
    // Whether message pictures still wait for their thumbnails (only message rows do).
    virtual bool hasThumbsInIt() const;
    // Stops a drawing that runs (the window closes, the person cancels it); the document is
    // then not complete.
    void cancel() { mCancelled.store(true); }
    bool wasCancelled() const { return mCancelled.load(); }

protected:
    FRViewPrintable();
    // Draws the pages' contents and their borders; `painter` is active on `device`.
    virtual bool drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &geometry) = 0;
    bool cancelled() const;
    // Why drawPages could not draw the whole printout, when it knows (shown to the person).
    QString mDrawError;

    QString mTitle, mFooterLeft, mSavePath;
    bool mNeverAlternatingBackground = false;
    QPageSize mPaper = QPageSize(QPageSize::Letter);
    bool mLandscape = false;
    SMSDataController *mSmsData = nullptr;
    std::atomic<bool> mCancelled{false};
};

class FRTableViewPrintable : public FRViewPrintable
{
public:
    // A column as the on-screen table shows it.
    struct Column
    {
        QString identifier;
        QString title;
        double width = 0;
    };

    // Over message rows (bubbles); null for none.
    static std::unique_ptr<FRTableViewPrintable> initWithObjects(const QList<FRSMSInfoPtr> &objects);
    // Over a list's rows with the table's columns and row height; `variableHeight` rows grow
    // to hold their wrapped texts. Null for no rows. Message rows ("SMSRow" values) print as
    // bubbles.
    static std::unique_ptr<FRTableViewPrintable> initWithView(const QList<Column> &columns, double rowHeight,
                                                              bool variableHeight, const QList<QVariantMap> &objects);

    // Over the printing objects of the table's list (`source`), with the table's shown columns,
    // their widths, its font and row height; the bookmarks' and messages' rows grow with their
    // texts.
    // Null when the list has nothing to print. Main thread.
    static std::unique_ptr<FRTableViewPrintable> printableView(const QTableView *table, const ListControllerInterface *source);
    // The same over `objects`, the list's printing objects as the window completed them (the
    // photos' pictures).
    static std::unique_ptr<FRTableViewPrintable> printableView(const QTableView *table, const ListControllerInterface *source,
                                                               const QList<QVariantMap> &objects);

    bool hasThumbsInIt() const override;
    int rowCount() const { return int(mSmsObjects.isEmpty() ? mRows.size() : mSmsObjects.size()); }

    // Where each row starts: page and offset inside the page's content (tests read it).
    struct Placement
    {
        int page = 0;
        double top = 0;
        double height = 0;
        double cutAt = 0; // > 0: the row continues on the next page from this offset
    };
    static QList<Placement> paginate(const QList<double> &heights, double pageHeight);

    // How the table sits across a page's content width: the text at the list's font size,
    // made smaller until the table fits the page but never below kMinimumPoints (a text still
    // too long wraps in its cell, its row growing), the columns filling the whole width (each as
    // wide as its widest text where the page has room), and the column headings repeated at
    // the top of every page.
    struct TableLayout
    {
        QFont font;
        QFont headingFont;
        QList<double> widths; // in points, summing to the content width
        double headingHeight = 0;
        double rowHeight = 0; // of a row that does not wrap
        // Each cell's widest line at `font`, row after row (pictures: -1): a long list's
        // texts are measured once, for the columns, the row heights and the drawing alike.
        QList<double> textWidths;
        double textWidth(qsizetype row, qsizetype column) const
        {
            return textWidths.at(row * widths.size() + column);
        }
    };
    TableLayout layoutFor(double contentWidth) const;
    // The rows' heights on the page for a layout (message rows: for the content width).
    QList<double> rowHeights(const TableLayout &layout, double contentWidth) const;

protected:
    bool drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &geometry) override;

private:
    FRTableViewPrintable() = default;
    double tableRowHeight(int index, const TableLayout &layout) const;
    void drawHeadings(QPainter &painter, const TableLayout &layout) const;
    void drawTableRow(QPainter &painter, int index, const TableLayout &layout, double height, bool shaded) const;

    QList<FRSMSInfoPtr> mSmsObjects;
    QList<Column> mColumns;
    QList<QVariantMap> mRows;
    double mRowHeight = 17;
    // The list's font as the window shows it: the printout starts from its size.
    bool mVariableHeight = false;
    bool mMonochrome = false;
    QFont mFont;
};
