#include "shell/PageSetup.h"

#include "platform/UserDefaults.h"

#include <QLocale>

namespace {

const QString kPageSetupPaperKey = QStringLiteral("PageSetupPaper");
const QString kPageSetupOrientationKey = QStringLiteral("PageSetupOrientation");
const QString kPageSetupLandscape = QStringLiteral("landscape");

} // namespace

const QList<PageSetup::Paper> &PageSetup::papers()
{
    static const QList<Paper> list{
        {"Letter", "US Letter", 612, 792},
        {"Legal", "US Legal", 612, 1008},
        {"Tabloid", "Tabloid", 792, 1224},
        {"Executive", "Executive", 522, 756},
        {"A3", "A3", 842, 1191},
        {"A4", "A4", 595, 842},
        {"A5", "A5", 420, 595},
        {"B5", "B5", 499, 709},
    };
    return list;
}

const PageSetup::Paper &PageSetup::paperFor(const QString &key)
{
    for (const Paper &paper : papers())
        if (key == QLatin1String(paper.key))
            return paper;
    const QString fallback = localePaper();
    for (const Paper &paper : papers())
        if (fallback == QLatin1String(paper.key))
            return paper;
    return papers().first();
}

QString PageSetup::localePaper()
{
    return QLocale().measurementSystem() == QLocale::ImperialUSSystem ? QStringLiteral("Letter") : QStringLiteral("A4");
}

PageSetup PageSetup::shared()
{
    const UserDefaults &defaults = UserDefaults::standard();
    PageSetup setup;
    const QVariant paper = defaults.objectForKey(kPageSetupPaperKey);
    if (paper.typeId() == QMetaType::QString)
        setup.paper = QString::fromLatin1(paperFor(paper.toString()).key);
    const QVariant orientation = defaults.objectForKey(kPageSetupOrientationKey);
    setup.landscape = orientation.typeId() == QMetaType::QString && orientation.toString() == kPageSetupLandscape;
    return setup;
}

void PageSetup::makeShared() const
{
    UserDefaults &defaults = UserDefaults::standard();
    defaults.setObject(QString::fromLatin1(paperFor(paper).key), kPageSetupPaperKey);
    defaults.setObject(landscape ? kPageSetupLandscape : QStringLiteral("portrait"), kPageSetupOrientationKey);
}

QSizeF PageSetup::sheetInPoints() const
{
    const Paper &sheet = paperFor(paper);
    return landscape ? QSizeF(sheet.height, sheet.width) : QSizeF(sheet.width, sheet.height);
}
