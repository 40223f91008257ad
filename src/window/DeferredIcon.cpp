#include "DeferredIcon.h"

#include "PngImage.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <memory>

namespace {

struct Source
{
    std::function<QIcon()> make;
    QIcon made;
    bool isMade = false;

    const QIcon &icon()
    {
        if (!isMade) {
            made = make();
            make = nullptr;
            isMade = true;
        }
        return made;
    }
};

class DeferredIconEngine : public QIconEngine
{
public:
    explicit DeferredIconEngine(std::shared_ptr<Source> source) : mSource(std::move(source)) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        mSource->icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return mSource->icon().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return mSource->icon().pixmap(size / scale, scale, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return mSource->icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return mSource->icon().availableSizes(mode, state);
    }
    QString iconName() override { return mSource->icon().name(); }
    // Asked by every tool button's size hint, hidden or not: the program defers only pictures
    // that exist, so an icon not made yet is not null.
    bool isNull() override { return mSource->isMade && mSource->made.isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine *clone() const override { return new DeferredIconEngine(mSource); }

private:
    std::shared_ptr<Source> mSource;
};

} // namespace

QIcon deferredIcon(std::function<QIcon()> make)
{
    auto source = std::make_shared<Source>();
    source->make = std::move(make);
    return QIcon(new DeferredIconEngine(std::move(source)));
}

namespace {

QIcon iconOfSizes(std::initializer_list<const char *> sizes)
{
    QIcon icon;
    for (const char *size : sizes)
        icon.addPixmap(QPixmap::fromImage(readPngImage(QStringLiteral(":/icons/quillon-%1.png").arg(QLatin1String(size)))));
    return icon;
}

} // namespace

QIcon programWindowIcon()
{
    // The program's own pictures, not the icon theme's: a theme's icon is read through Qt's
    // image reader, which loads every image-format plugin.
    return deferredIcon([] { return iconOfSizes({"48", "256"}); });
}

void useQuestionWindowIcon(QWidget *window)
{
    // Made once: copies share its picture.
    static const QIcon small = deferredIcon([] { return iconOfSizes({"48"}); });
    window->setWindowIcon(small);
}
