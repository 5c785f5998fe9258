// Writes an empty project file for the editor the watchdog starts.
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"

#include <QApplication>

// Exits with 0 when the project was saved, 1 when saving failed and 2 on a wrong argument count.
int main(int argc, char **argv)
{
    // Qt picks its platform while QApplication is constructed, so this must come first; no display
    // is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 2)
        return 2;
    WorkContext wc([](const QString &, const QVariant &fallback) { return fallback; });
    auto factory = std::make_unique<SourcesFactory>(&wc);
    wc.setSourcesFactory(factory.get());
    auto project = std::make_unique<Project>(&wc, QString());
    wc.setProject(project.get());
    project->setTargetSize(QSize(640, 360));
    const bool saved = project->saveToFile(QString::fromLocal8Bit(argv[1]), false);
    // The project goes before the factory, and both before the context they were built on.
    project.reset();
    wc.setProject(nullptr);
    factory.reset();
    wc.setSourcesFactory(nullptr);
    return saved ? 0 : 1;
}
