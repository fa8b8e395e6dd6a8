// The yardstick for the application's start-up and memory: a Qt Widgets program with one window
// holding one label and nothing else, built with the same compiler, flags and Qt.
#include <QApplication>
#include <QLabel>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QLabel window(QStringLiteral("Tolvar Hours"));
    window.resize(1100, 800);
    window.show();
    return app.exec();
}
