#pragma once
// The application's style, with one difference: a standard icon (a line edit's clear button,
// a toolbar's extension arrow, the toolbar fallbacks) is made once and shared by every widget
// that asks for it, and its images are read when it is first drawn or measured. The plain
// style makes and reads a new icon for each request, so each of the window's toolbars and
// search fields and each archive window read and decoded the same images again before the
// first paint, the first of them loading every image-format plugin.
//
// Install with SharedIconStyle::install() once the application object exists and before the
// first widget; main thread only.

#include <QHash>
#include <QIcon>
#include <QProxyStyle>

class SharedIconStyle : public QProxyStyle
{
    Q_OBJECT

public:
    // Wraps the style the application would use (a -style argument or QT_STYLE_OVERRIDE
    // included) and makes it the application's.
    static void install();

    explicit SharedIconStyle(QStyle *base);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    void polish(QApplication *application) override;
    using QProxyStyle::polish;

private:
    // Qt's styles take only the direction from the option: a standard icon depends on it and
    // on the icon theme, which are the key with the icon's number.
    mutable QHash<QString, QIcon> mIcons;
};
