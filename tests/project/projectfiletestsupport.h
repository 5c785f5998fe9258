#pragma once
#include <QDataStream>
#include <QStringList>
#include <QVariant>

#include "geometry/mapprimitive.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"

namespace kovra::test {

// A bitmap mask stand-in that writes a payload of its own, so that a
// primitive's mask records travel through the project file.
class PayloadMask : public PrimitiveMask
{
public:
    explicit PayloadMask(QByteArray payload = {}, bool input = false) : payload(payload), input(input) {}
    int maskType() const override { return 1; }
    bool isInputSide() const override { return input; }
    bool wantsLiveDrawing() const override { return false; }
    void setOwnerPrimitive(MapPrimitive *) override {}
    void saveMask(QDataStream &s) const override { s << payload << input; }
    void restoreMask(QDataStream &s, int) override { s >> payload >> input; }

    QByteArray payload;
    bool input = false;
};

// One editor's document side: a context, its sources factory and a project
// started as a new one, with the user notices it raised.
struct Editor
{
    WorkContext wc{[](const QString &, const QVariant &fallback) { return fallback; }};
    SourcesFactory *factory = nullptr;
    Project *project = nullptr;
    QList<QStringList> notices; // title, text

    Editor();
    ~Editor();
    // The body as the history writes it: every element, no sources or properties.
    QByteArray historyBody() const;
    QList<int> orderedIds() const;
};

// Registers the processors and the mask reader the project files use.
void installGeometry();
// A project file's bytes.
QByteArray fileBytes(const QString &path);
bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace kovra::test
