#pragma once
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QUuid>

#include "params/parameter.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"

namespace kovra::test {

// A work context whose factory knows decks and mixers, and still pictures
// (loaded image sources) to fill them.
struct GroupFixture : ::testing::Test
{
    void SetUp() override
    {
        MixerSource::registerKinds();
        ASSERT_TRUE(dir.isValid());
        context = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
        factory = new SourcesFactory(context);
        context->setSourcesFactory(factory);
    }
    void TearDown() override
    {
        // Animations a failed test left must not reach the next one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete factory;
        delete context;
    }
    DeckSource *deck()
    {
        return static_cast<DeckSource *>(factory->createSource(AreaSource::TypeDeck, QString(), QString()));
    }
    MixerSource *mixer()
    {
        return static_cast<MixerSource *>(
            factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), QUuid::createUuid().toString()));
    }
    // A still of `seconds` with an end behaviour and a crossfade; the n-th
    // still is 8n x 4 pixels.
    AreaSource *still(double seconds, int behaviour = AreaSource::ToNext, double crossfade = 0)
    {
        ++stills;
        const QString path = dir.filePath(QStringLiteral("still%1.png").arg(stills));
        QImage picture(8 * stills, 4, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv((stills * 40) % 360, 255, 255));
        EXPECT_TRUE(picture.save(path));
        AreaSource *s = factory->createAndLoad(AreaSource::TypeImage, path, QString());
        EXPECT_TRUE(s && s->isLoaded());
        s->durationParameter()->setValue(seconds);
        s->setBehaviorAtEnd(behaviour);
        s->crossfadeParameter()->setValue(crossfade);
        return s;
    }

    QTemporaryDir dir;
    int stills = 0;
    WorkContext *context = nullptr;
    SourcesFactory *factory = nullptr;
};

} // namespace kovra::test
