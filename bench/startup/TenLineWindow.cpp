// The yardstick: a Qt window of ten lines, started and measured exactly as Quillon is.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("A window"));
    window.show();
    return app.exec();
}
