#pragma once
// An editor canvas in a shown window over a project of its own, as the main
// window builds it; shared by the canvas tests and the canvas benchmark.
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"

#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <functional>

struct CanvasHost
{
    QTemporaryDir dir;
    WorkContext context{[](const QString &, const QVariant &fallback) { return fallback; }};
    SourcesFactory *factory = nullptr;
    Project *project = nullptr;
    QWidget host;
    Canvas *canvas = nullptr;
    int glReadyCount = 0;

    // Call show() to draw the first frame. `glReady` runs when the canvas has its context, before the work
    // context's OpenGL-ready flag is set.
    CanvasHost(const QString &agentKey, QSize view, std::function<void(QOpenGLContext *)> glReady = {})
    {
        factory = new SourcesFactory(&context);
        context.setSourcesFactory(factory);
        project = new Project(&context, agentKey);
        context.setProject(project);
        project->setTargetSize(view);
        context.doResumeGUI();
        canvas = new Canvas(&context, &host);
        QObject::connect(canvas, &Canvas::initializeOpenGLContext, [this, glReady](QOpenGLContext *gl) {
            ++glReadyCount;
            if (glReady)
                glReady(gl);
            context.setOpenGLReady(true);
        });
        auto *layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(canvas);
        host.resize(view.width(), view.height() + 24);
    }

    void show()
    {
        host.show();
        QTest::qWaitForWindowExposed(&host);
        QCoreApplication::processEvents();
    }

    // A loaded still-image source of the project's factory.
    ImageSource *addImage(const QString &id, const QImage &picture)
    {
        const QString file = dir.filePath(id + QStringLiteral(".png"));
        picture.save(file);
        auto *image = new ImageSource(&context, file, id);
        image->load();
        factory->addSource(image);
        return image;
    }
};
