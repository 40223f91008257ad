#include "SharedIconStyle.h"

#include <QApplication>
#include <QStyleFactory>

void SharedIconStyle::install()
{
    QStyle *base = QStyleFactory::create(QApplication::style()->name());
    if (!base)
        return;
    QApplication::setStyle(new SharedIconStyle(base));
}

SharedIconStyle::SharedIconStyle(QStyle *base) : QProxyStyle(base) {}

QIcon SharedIconStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                    const QWidget *widget) const
{
    const bool rightToLeft = option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
    const QString key = QStringLiteral("%1/%2/%3").arg(int(standardIcon)).arg(rightToLeft ? 1 : 0).arg(QIcon::themeName());
    auto found = mIcons.constFind(key);
    if (found == mIcons.constEnd())
        found = mIcons.insert(key, QProxyStyle::standardIcon(standardIcon, option, widget));
    return *found;
}

void SharedIconStyle::polish(QApplication *application)
{
    // A new theme or palette may bring other icons.
    mIcons.clear();
    QProxyStyle::polish(application);
}
