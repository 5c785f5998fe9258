/*
 * Connects the editor's libraries to the application through registered prototypes and callbacks.
 * The callbacks capture nothing and get the work context as an argument on each call, so they can
 * be installed before a context or project exists.
 */
#include "mainwindow/editorhooks.h"

#include "app/startupvalues.h"
#include "control/workcontextaccess.h"
#include "geometry/blendprocessor.h"
#include "geometry/maskbase.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/splineedgefx.h"
#include "geometry/vectorfigure.h"
#include "geometry/warpprocessor.h"
#include "sources/editor/imageparameterwidget.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "core/workcontext.h"

#include <QMessageBox>

namespace kovra {

void installEditorProcessHooks()
{
    registerProcessorPrototype(new PerspectiveCorrector);
    registerProcessorPrototype(new SplineEdgeFx);
    registerProcessorPrototype(new WarpProcessor);
    registerProcessorPrototype(new BlendProcessor);
    // The flags are read when the notice is due, not when it is installed. A network instance that
    // is not the master stays silent, as does a run with agentLoadMode set.
    WarpMatrixParameter::setOldDataNotice([](const QString &title, const QString &text) {
        if (!agentLoadMode && (!networkMode || networkMaster))
            QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
    });
    // Without a context or project the answers are an empty size and a null pointer, so callers
    // must expect both.
    MaskBase::setEnvironment({[](WorkContext *c) { return c && c->project() ? c->project()->targetSize() : QSize(); },
                              [](WorkContext *c) -> QObject * { return c ? c->project() : nullptr; }});
    initBezierBasisTable();
    installProjectSliceHooks();
    installEditorWidgets();
    // Control modules live below the work context's library and reach it
    // through these.
    setWorkContextAccess({[](WorkContext *c) -> QObject * { return c; },
                          [](WorkContext *c) { return c ? c->oscInputPort() : nullptr; },
                          [](WorkContext *c) { return c && c->project() && c->project()->isLoading(); },
                          [](WorkContext *c) -> QObject * { return c ? c->project() : nullptr; },
                          [](WorkContext *c) -> QHash<QString, QByteArray> * {
                              // Hands out the address of the project's own hash, not a copy:
                              // writes change the current properties, and the pointer must not be
                              // kept beyond them. The same holds for the values below.
                              return c && c->project() ? &c->project()->properties().current()->datas : nullptr;
                          },
                          [](WorkContext *c) -> QHash<QString, QVariant> * {
                              return c && c->project() ? &c->project()->properties().current()->values : nullptr;
                          },
                          [](WorkContext *c) { return c && c->project() ? c->project()->version() : 0; }});
}

} // namespace kovra
