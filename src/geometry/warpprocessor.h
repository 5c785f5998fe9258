#pragma once
#include <QList>
#include <QMetaObject>
#include <functional>

#include "geometry/processor.h"
#include "params/parameter.h"

class WarpOperation;

// The list of a slice's warp operations; saved by class name and rebuilt
// through the object factory. Owns its operations.
class WarpMatrixParameter : public Parameter
{
    Q_OBJECT
public:
    WarpMatrixParameter();
    ~WarpMatrixParameter() override;

    void save(QDataStream &stream) const override;
    void load(QDataStream &stream, int version) override;

    QList<WarpOperation *> &operations() { return m_operations; }
    const QList<WarpOperation *> &operations() const { return m_operations; }
    void removeOperation(int index);
    // Appends copies of another list's operations (through save and the factory).
    void copyOperationsFrom(const WarpMatrixParameter &other);

    // Shows the one-time notice about dropped old warping data; the editor
    // installs it (and decides whether this run may show boxes at all).
    using Notice = std::function<void(const QString &title, const QString &text)>;
    static void setOldDataNotice(Notice notice);
    // Lets a test run the once-per-run notice again.
    static void resetOldDataNoticeShown();

private:
    void readOldForm(QDataStream &stream);

    QList<WarpOperation *> m_operations;
};

// Applies a slice's warp operations to its grid in list order.
class WarpProcessor : public Processor
{
    Q_OBJECT
public:
    static const QString kTypeId;

    WarpProcessor();
    ~WarpProcessor() override;

    bool isBypassed() const override;
    void setPrimitive(MapPrimitive *primitive) override;
    void prepare() override {}
    void finish() override {}
    void process(QPointF *grid) override;
    Processor *clone() const override;

    WarpMatrixParameter *warpMatrix() const { return m_warpMatrix; }

public slots:
    void qualityChanged();

private:
    WarpMatrixParameter *m_warpMatrix = nullptr;
    QMetaObject::Connection m_qualityConnection;
};
