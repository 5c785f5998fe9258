#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

// Writes the picture of the first screen of its X server to the file named
// by the argument; exit code 0 when written.
int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2 || !QGuiApplication::primaryScreen())
        return 2;
    return QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
