#include "window/FRTableViewPrintable.h"

#include "messages/SMSDataController.h"
#include "messages/ui/FRSMSCell.h"
#include "interfaces/ListControllerInterface.h"
#include "platform/UserDefaults.h"
#include "shell/RecordTableModel.h"
#include "shell/DateFormatter.h"
#include "shell/Defaults.h"
#include "shell/PageSetup.h"
#include "window/PageSetupDialog.h"

#include <QAbstractProxyModel>
#include <QDateTime>
#include <QHeaderView>
#include <QTableView>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPen>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

FRViewPrintable::FRViewPrintable()
{
    headerAndFooter(); // on from the first printable made
    const PageSetup setup = PageSetup::shared();
    mPaper = pageSizeOf(setup);
    mLandscape = setup.landscape;
}

FRViewPrintable::PageGeometry FRViewPrintable::pageGeometry(const QPageSize &paper)
{
    return pageGeometry(paper.size(QPageSize::Point));
}

FRViewPrintable::PageGeometry FRViewPrintable::pageGeometry(const QSizeF &paperInPoints)
{
    PageGeometry g;
    g.paper = paperInPoints;
    const double vertical = std::min(g.paper.height() / 11, 72.0);
    const double horizontal = std::min(g.paper.width() / 8.5, 72.0);
    g.margins = QMarginsF(horizontal, vertical, horizontal, vertical);
    g.titleSize = std::min(std::trunc(g.paper.width() / 75), 10.0);
    g.numberSize = std::min(std::trunc(g.paper.width() / 68), 9.0);
    return g;
}

QRectF FRViewPrintable::PageGeometry::content() const
{
    return QRectF(margins.left(), margins.top(), paper.width() - margins.left() - margins.right(),
                  paper.height() - margins.top() - margins.bottom());
}

bool FRViewPrintable::headerAndFooter()
{
    UserDefaults &defaults = UserDefaults::standard();
    if (!defaults.contains(QStringLiteral("NSPrintHeaderAndFooter")))
        defaults.setBool(true, QStringLiteral("NSPrintHeaderAndFooter"));
    return defaults.boolForKey(QStringLiteral("NSPrintHeaderAndFooter"));
}

void FRViewPrintable::drawPageBorder(QPainter *painter, const PageGeometry &g, int page) const
{
    if (!headerAndFooter())
        return;
    painter->save();
    const double W = g.paper.width(), H = g.paper.height();
    QFont title = QGuiApplication::font();
    title.setBold(true);
    title.setPointSizeF(g.titleSize);
    painter->setFont(title);
    painter->setPen(Qt::black);
    painter->drawText(QRectF(25, 0, W - 50, g.margins.top()), Qt::AlignCenter | Qt::TextSingleLine, mTitle);
    QFont small = QGuiApplication::font();
    small.setPointSizeF(g.numberSize);
    painter->setFont(small);
    const QRectF bottom(g.margins.left(), H - g.margins.bottom(), W - g.margins.left() - g.margins.right(),
                        g.margins.bottom());
    painter->drawText(QRectF(0, bottom.top(), W, bottom.height()), Qt::AlignCenter, QStringLiteral("- %1 -").arg(page));
    if (!mFooterLeft.isEmpty())
        painter->drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, mFooterLeft);
    painter->drawText(bottom, Qt::AlignRight | Qt::AlignVCenter,
                      DateFormatter(DateFormatter::MediumStyle, DateFormatter::MediumStyle)
                          .stringFromDate(QDateTime::currentDateTime()));
    painter->restore();
}


bool FRViewPrintable::cancelled() const
{
    return mCancelled.load() || (mSmsData && mSmsData->operationCancelled());
}

bool FRViewPrintable::printOn(QPagedPaintDevice &device, QString *error)
{
    const PageGeometry g = pageGeometry(device.pageLayout().fullRect(QPageLayout::Point).size());
    mDrawError.clear();
    QPainter painter;
    if (!painter.begin(&device)) {
        if (error)
            *error = QStringLiteral("The pages could not be drawn.");
        return false;
    }
    bool drawn = drawPages(device, painter, g);
    drawn = painter.end() && drawn;
    if (!drawn && error && error->isEmpty() && !mDrawError.isEmpty())
        *error = mDrawError;
    if (!drawn && error && error->isEmpty())
        *error = cancelled() ? QStringLiteral("Printing was cancelled.") : QStringLiteral("The pages could not be drawn.");
    return drawn;
}

bool FRViewPrintable::savePDFToPath(const QString &path, const QString &title, bool, bool justQueue,
                                    SMSDataController *controller, QString *error)
{
    mTitle = title;
    mSmsData = controller;
    mSavePath = path;
    UserDefaults::standard().setBool(false, QStringLiteral("print_viewPDF"));
    return justQueue || saveThePDF(error);
}

bool FRViewPrintable::saveThePDF(QString *error)
{
    if (mSavePath.isEmpty())
        return false;
    bool written = false;
    {
        QPdfWriter writer(mSavePath);
        writer.setResolution(72);
        writer.setPageLayout(QPageLayout(mPaper, mLandscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0)));
        writer.setTitle(mTitle);
        writer.setCreator(QStringLiteral("Quillon"));
        written = printOn(writer, error);
    }
    if (!written) {
        if (error && error->isEmpty())
            *error = QStringLiteral("Could not write %1.").arg(mSavePath);
        QFile::remove(mSavePath);
        return false;
    }
    if (QFileInfo(mSavePath).size() <= 0) {
        if (error)
            *error = QStringLiteral("Could not write %1.").arg(mSavePath);
        QFile::remove(mSavePath);
        return false;
    }
    return true;
}

bool FRViewPrintable::hasThumbsInIt() const { return false; }

// --- The table --------------------------------------------------------------------------------

namespace {

const QString kMessageColumn = QStringLiteral("SMSRow");
constexpr double kCellPadding = 3;
constexpr double kHeightBound = 1000;

} // namespace

std::unique_ptr<FRTableViewPrintable> FRTableViewPrintable::initWithObjects(const QList<FRSMSInfoPtr> &objects)
{
    if (objects.isEmpty())
        return nullptr;
    std::unique_ptr<FRTableViewPrintable> printable(new FRTableViewPrintable);
    printable->mSmsObjects = objects;
    printable->mVariableHeight = true;
    return printable;
}

std::unique_ptr<FRTableViewPrintable> FRTableViewPrintable::initWithView(const QList<Column> &columns, double rowHeight,
                                                                         bool variableHeight,
                                                                         const QList<QVariantMap> &objects)
{
    if (objects.isEmpty())
        return nullptr;
    // The messages list prints its bubbles, whatever columns its table has.
    QList<FRSMSInfoPtr> messages;
    for (const QVariantMap &row : objects) {
        const QVariant value = row.value(kMessageColumn);
        if (value.canConvert<FRSMSInfoPtr>())
            if (FRSMSInfoPtr message = value.value<FRSMSInfoPtr>())
                messages.append(message);
    }
    if (!messages.isEmpty())
        return initWithObjects(messages);
    if (columns.isEmpty())
        return nullptr;
    std::unique_ptr<FRTableViewPrintable> printable(new FRTableViewPrintable);
    printable->mColumns = columns;
    printable->mRows = objects;
    printable->mRowHeight = rowHeight > 0 ? rowHeight : 17;
    printable->mVariableHeight = variableHeight;
    printable->mFont = QGuiApplication::font();
    return printable;
}

std::unique_ptr<FRTableViewPrintable> FRTableViewPrintable::printableView(const QTableView *table,
                                                                          const ListControllerInterface *source)
{
    return source ? printableView(table, source, source->objectsForPrinting()) : nullptr;
}

std::unique_ptr<FRTableViewPrintable> FRTableViewPrintable::printableView(const QTableView *table,
                                                                          const ListControllerInterface *source,
                                                                          const QList<QVariantMap> &objects)
{
    if (!table || !source)
        return nullptr;
    if (objects.isEmpty())
        return nullptr;
    // The column identifiers are the list model's, behind any proxy the table shows it through.
    const QAbstractItemModel *model = table->model();
    while (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(model))
        model = proxy->sourceModel();
    const auto *records = qobject_cast<const RecordTableModel *>(model);
    QList<Column> columns;
    if (records) {
        const QList<RecordTableModel::Column> all = records->columns();
        const QHeaderView *header = table->horizontalHeader();
        for (int visual = 0; visual < all.size(); ++visual) {
            const int logical = header ? header->logicalIndex(visual) : visual;
            if (logical < 0 || logical >= all.size() || table->isColumnHidden(logical))
                continue;
            columns.append({all.at(logical).identifier, all.at(logical).title, double(table->columnWidth(logical))});
        }
    }
    const auto kind = source->kind();
    const bool variable = kind == ListControllerInterface::Kind::Bookmarks || kind == ListControllerInterface::Kind::Messages;
    const double rowHeight = table->verticalHeader() ? table->verticalHeader()->defaultSectionSize() : 17;
    std::unique_ptr<FRTableViewPrintable> printable = initWithView(columns, rowHeight, variable, objects);
    if (printable && !printable->mColumns.isEmpty())
        printable->mFont = table->font();
    return printable;
}

bool FRTableViewPrintable::hasThumbsInIt() const { return mSmsData && mSmsData->hasThumbsInIt(mSmsObjects); }

QList<FRTableViewPrintable::Placement> FRTableViewPrintable::paginate(const QList<double> &heights, double pageHeight)
{
    QList<Placement> placements;
    int page = 0;
    double y = 0;
    for (const double height : heights) {
        Placement p;
        if (y > 0 && y + height > pageHeight) {
            ++page; // the row starts on the next page, whole
            y = 0;
        }
        p.page = page;
        p.top = y;
        p.height = height;
        if (height > pageHeight) {
            // Taller than any page: cut it into page-high slices instead of looking for a
            // page it fits on.
            p.cutAt = pageHeight;
            placements.append(p);
            const int extra = int(std::ceil(height / pageHeight)) - 1;
            page += extra;
            y = height - extra * pageHeight;
            continue;
        }
        placements.append(p);
        y += height;
    }
    return placements;
}

namespace {

double pointSize(const QFont &font)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    return font.pixelSize() > 0 ? font.pixelSize() * 0.75 : 10;
}

bool isPicture(const QVariant &value)
{
    return value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QImage;
}

// A text of several lines is as wide as its widest line.
double widestLine(const QFontMetricsF &metrics, const QString &text)
{
    if (!text.contains(QLatin1Char('\n')))
        return metrics.horizontalAdvance(text);
    double widest = 0;
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line.toString()));
    return widest;
}

// Widths for `needs` across `total`: where all fit, each gets its need and the room left is
// shared as `shares` share it; where they do not, the narrow columns keep their need and the
// wide ones are cut to one common width, so no short column is squeezed for a long one.
QList<double> fitWidths(const QList<double> &needs, const QList<double> &shares, double total)
{
    double needed = 0, shared = 0;
    for (qsizetype c = 0; c < needs.size(); ++c) {
        needed += needs.at(c);
        shared += shares.at(c);
    }
    QList<double> widths = needs;
    if (needed <= total) {
        for (qsizetype c = 0; c < widths.size(); ++c)
            widths[c] += (total - needed) * (shared > 0 ? shares.at(c) / shared : 1.0 / widths.size());
        return widths;
    }
    QList<double> sorted = needs;
    std::sort(sorted.begin(), sorted.end());
    double left = total, cap = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const double even = left / double(sorted.size() - i);
        if (sorted.at(i) > even) {
            cap = even;
            break;
        }
        left -= sorted.at(i);
        cap = sorted.at(i);
    }
    for (double &width : widths)
        width = std::min(width, cap);
    return widths;
}

} // namespace

FRTableViewPrintable::TableLayout FRTableViewPrintable::layoutFor(double contentWidth) const
{
    TableLayout layout;
    QList<double> shares;
    for (const Column &column : mColumns)
        shares.append(std::max(1.0, column.width));
    const double listPoints = std::max(pointSize(mFont), kMinimumPoints);
    QFont listFont = mFont;
    listFont.setPointSizeF(listPoints);
    QFont listHeading = listFont;
    listHeading.setBold(true);
    const QFontMetricsF listMetrics(listFont), listHeadingMetrics(listHeading);

    // Each column as wide as its widest text at the list's size (pictures as the table shows
    // them).
    const qsizetype columns = mColumns.size();
    QList<double> listWidths(mRows.size() * columns, -1);
    QList<double> needs;
    double needed = 0;
    for (qsizetype c = 0; c < columns; ++c) {
        const Column &column = mColumns.at(c);
        double widest = listHeadingMetrics.horizontalAdvance(column.title);
        bool text = false;
        for (qsizetype r = 0; r < mRows.size(); ++r) {
            const QVariant value = mRows.at(r).value(column.identifier);
            if (isPicture(value))
                continue;
            text = true;
            listWidths[r * columns + c] = widestLine(listMetrics, value.toString());
            widest = std::max(widest, listWidths.at(r * columns + c));
        }
        if (!text)
            widest = std::max(widest, column.width);
        needs.append(std::min(widest + 2 * kCellPadding, contentWidth));
        needed += needs.last();
    }
    // The text shrinks until the table fits the page, down to a size still read with ease;
    // what is wider still wraps in its cell.
    const double fit = needed > contentWidth ? contentWidth / needed : 1;
    const double points = std::max(listPoints * fit, kMinimumPoints);
    for (double &need : needs)
        need *= points / listPoints;
    layout.widths = fitWidths(needs, shares, contentWidth);

    layout.font = mFont;
    layout.font.setPointSizeF(points);
    layout.headingFont = layout.font;
    layout.headingFont.setBold(true);
    const QFontMetricsF metrics(layout.font), headingMetrics(layout.headingFont);
    layout.headingHeight = headingMetrics.lineSpacing() + 2 * kCellPadding;
    layout.rowHeight = std::max(mRowHeight * points / listPoints, metrics.lineSpacing() + 2 * kCellPadding);

    // At a smaller size a text is about as much narrower; one whose scaled width lies near its
    // column's edge is measured again, so that fitting, wrapping and eliding go by its true
    // width.
    const double scale = points / listPoints;
    layout.textWidths = std::move(listWidths);
    if (scale != 1) {
        for (qsizetype i = 0; i < layout.textWidths.size(); ++i) {
            double &width = layout.textWidths[i];
            if (width < 0)
                continue;
            width *= scale;
            const double inner = layout.widths.at(i % columns) - 2 * kCellPadding;
            if (std::fabs(width - inner) <= 0.05 * inner + 1)
                width = widestLine(metrics, mRows.at(i / columns).value(mColumns.at(i % columns).identifier).toString());
        }
    }
    return layout;
}

double FRTableViewPrintable::tableRowHeight(int index, const TableLayout &layout) const
{
    const QVariantMap &row = mRows.at(index);
    const QFontMetricsF metrics(layout.font);
    double height = mVariableHeight ? 0 : layout.rowHeight;
    for (qsizetype c = 0; c < mColumns.size(); ++c) {
        const QVariant value = row.value(mColumns.at(c).identifier);
        if (isPicture(value) || (mVariableHeight && value.typeId() != QMetaType::QString)) {
            height = std::max(height, layout.rowHeight);
            continue;
        }
        const QString text = value.toString();
        const double inner = std::max(1.0, layout.widths.at(c) - 2 * kCellPadding);
        if (!mVariableHeight && !text.contains(QLatin1Char('\n')) && layout.textWidth(index, c) <= inner)
            continue;
        // Too long for its column: it wraps and the row grows, so nothing is lost on paper. A
        // text longer than the bound is cut there, as the table's own cell would cut it.
        const QRectF bound(0, 0, inner, kHeightBound);
        const double wrapped = metrics.boundingRect(bound, Qt::TextWordWrap, text).height();
        height = std::max(height, std::min(wrapped, kHeightBound) + (mVariableHeight ? 10 : 2 * kCellPadding));
    }
    return std::max(height, 1.0);
}

QList<double> FRTableViewPrintable::rowHeights(const TableLayout &layout, double contentWidth) const
{
    QList<double> heights;
    if (!mSmsObjects.isEmpty()) {
        heights.reserve(mSmsObjects.size());
        for (const FRSMSInfoPtr &row : mSmsObjects)
            heights.append(std::max(1.0, row->heightOfRowForWidth(contentWidth)));
        return heights;
    }
    heights.reserve(mRows.size());
    for (int row = 0; row < mRows.size(); ++row)
        heights.append(tableRowHeight(row, layout));
    return heights;
}

void FRTableViewPrintable::drawHeadings(QPainter &painter, const TableLayout &layout) const
{
    painter.save();
    painter.setFont(layout.headingFont);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(layout.headingFont);
    double x = 0;
    for (qsizetype c = 0; c < mColumns.size(); ++c) {
        const QRectF inner = QRectF(x, 0, layout.widths.at(c), layout.headingHeight).adjusted(kCellPadding, 0, -kCellPadding, 0);
        x += layout.widths.at(c);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         metrics.elidedText(mColumns.at(c).title, Qt::ElideRight, inner.width()));
    }
    painter.setPen(QPen(Qt::black, 0.5));
    painter.drawLine(QPointF(0, layout.headingHeight - 1), QPointF(x, layout.headingHeight - 1));
    painter.restore();
}

void FRTableViewPrintable::drawTableRow(QPainter &painter, int index, const TableLayout &layout, double height,
                                        bool shaded) const
{
    const QVariantMap &row = mRows.at(index);
    double total = 0;
    for (double w : layout.widths)
        total += w;
    if (shaded)
        painter.fillRect(QRectF(0, 0, total, height), mMonochrome ? QColor(238, 238, 238) : QColor(237, 243, 254));
    painter.setFont(layout.font);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(layout.font);
    // A row grown past a line holds a wrapped text: its cells start at the top.
    const bool wrapped = height > layout.rowHeight + 0.01;
    double x = 0;
    for (qsizetype c = 0; c < mColumns.size(); ++c) {
        const QRectF cell(x, 0, layout.widths.at(c), height);
        x += layout.widths.at(c);
        const QVariant value = row.value(mColumns.at(c).identifier);
        const QRectF inner = cell.adjusted(kCellPadding, 0, -kCellPadding, 0);
        if (isPicture(value)) {
            // Pictures (a contact's) fit the cell, their proportions kept.
            QImage image = value.typeId() == QMetaType::QImage ? value.value<QImage>()
                                                                : QImage::fromData(value.toByteArray());
            if (!image.isNull() && inner.width() > 1 && inner.height() > 1) {
                const QSizeF size = QSizeF(image.size()).scaled(inner.size() - QSizeF(0, 2), Qt::KeepAspectRatio);
                painter.drawImage(QRectF(inner.left(), inner.top() + (inner.height() - size.height()) / 2,
                                         size.width(), size.height()),
                                  image);
            }
            continue;
        }
        const QString text = value.toString();
        if (text.isEmpty())
            continue;
        if (!mVariableHeight && !wrapped && layout.textWidth(index, c) <= inner.width()
            && !text.contains(QLatin1Char('\n'))) {
            // Most cells: one line that fits, so nothing to cut or clip.
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            continue;
        }
        painter.save();
        painter.setClipRect(cell);
        if (mVariableHeight) {
            painter.drawText(inner.adjusted(0, 5, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
        } else if (wrapped) {
            painter.drawText(inner.adjusted(0, kCellPadding, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                             text);
        } else if (const QRectF lines = metrics.boundingRect(QRectF(0, 0, inner.width(), kHeightBound),
                                                            Qt::TextWordWrap, text);
                   lines.height() <= inner.height() && lines.width() <= inner.width() + 0.5) {
            // A row already tall enough for the text's lines (a photo's) shows them all,
            // centred as the table shows them.
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
        } else {
            painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             metrics.elidedText(text, Qt::ElideRight, inner.width()));
        }
        painter.restore();
    }
}

bool FRTableViewPrintable::drawPages(QPagedPaintDevice &device, QPainter &painter, const PageGeometry &g)
{
    const bool table = mSmsObjects.isEmpty();
    const TableLayout layout = table ? layoutFor(g.content().width()) : TableLayout();
    // The rows go below the headings of each page.
    const QRectF content = g.content().adjusted(0, layout.headingHeight, 0, 0);
    // A message taller than a page goes on in bubbles of whole lines, never cut through one.
    const QList<FRSMSInfoPtr> messages = FRSMSCell::rowsForPages(mSmsObjects, content.width(), content.height());
    QList<double> heights;
    if (table)
        heights = rowHeights(layout, content.width());
    else
        for (const FRSMSInfoPtr &row : messages)
            heights.append(std::max(1.0, row->heightOfRowForWidth(content.width())));
    const QList<Placement> placements = paginate(heights, content.height());
    const bool shading = !mNeverAlternatingBackground && preferenceBool(QStringLiteral("print_backgrounds"));
    mMonochrome = preferenceBool(QStringLiteral("PRINT_MONOCHROME"));

    FRSMSCell::Drawing drawing;
    drawing.printing = true;
    drawing.monochrome = mMonochrome;
    drawing.multiplier = FRSMSCell::printMultiplier();
    if (mSmsData) {
        drawing.meImage = mSmsData->meImage();
        drawing.waImage = mSmsData->waImage();
        drawing.fbImage = mSmsData->fbImage();
    }
    const auto startPage = [&](int number) {
        drawPageBorder(&painter, g, number);
        if (!table)
            return;
        painter.save();
        painter.translate(g.content().topLeft());
        drawHeadings(painter, layout);
        painter.restore();
    };
    int page = 0;
    startPage(1);
    for (qsizetype i = 0; i < placements.size(); ++i) {
        if (cancelled())
            return false;
        const Placement &p = placements.at(i);
        const int slices = p.cutAt > 0 ? int(std::ceil(p.height / p.cutAt)) : 1;
        for (int slice = 0; slice < slices; ++slice) {
            const int onPage = p.page + slice;
            while (page < onPage) {
                if (!device.newPage())
                    return false;
                ++page;
                startPage(page + 1);
            }
            painter.save();
            const double top = slice == 0 ? p.top : 0;
            const double visible = p.cutAt > 0 ? std::min(p.cutAt, p.height - slice * p.cutAt) : p.height;
            painter.setClipRect(QRectF(content.left(), content.top() + top, content.width(), visible));
            painter.translate(content.left(), content.top() + top - slice * (p.cutAt > 0 ? p.cutAt : 0));
            if (table)
                drawTableRow(painter, int(i), layout, p.height, shading && i % 2 == 1);
            else
                FRSMSCell::drawRow(&painter, *messages.at(i), QRectF(0, 0, content.width(), p.height), drawing);
            painter.restore();
        }
    }
    return true;
}
