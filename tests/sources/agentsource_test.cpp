/*
 * Checks how agents announced to the sources factory turn into choices for the current slice, and
 * how an image source in a deck is replaced by another. The fixture installs a host whose
 * callbacks read and write its `bound` member, so a choice made through a source's selector shows
 * up there. Agents are announced first and described later; the description gives them their
 * position name and id. One test needs no fixture and checks the byte form of a description, and
 * the deck test uses a small list-backed deck of its own.
 */
#include <gtest/gtest.h>

#include "params/selectorparameter.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/defaultsource.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"
#include "sourcestestsupport.h"

using kovra::test::HostScope;

namespace {

// The viewport's last two values are one less than the input size, 639 by 479 for 640 by 480, so a
// round trip that mixes up the fields shows.
AgentDescription described(const char *position)
{
    AgentDescription d;
    d.positionName = position;
    d.viewport[2] = 639;
    d.viewport[3] = 479;
    d.inputWidth = 640;
    d.inputHeight = 480;
    return d;
}

// A deck that keeps its playlist in order.
class ListDeck : public DeckSource
{
public:
    using DeckSource::DeckSource;
    // value() gives a null pointer when the list is too short, so an empty deck has no current
    // source and a deck of one has no next.
    AreaSource *currentSource() const override { return list.value(0); }
    AreaSource *nextSource() const override { return list.value(1); }
    float crossfadeProgress() const override { return 0; }
    float deckFaderValue() const override { return 1; }
    int levelMode() const override { return 0; }
    QString displayName() const override { return QStringLiteral("Deck"); }
    QString typeName() const override { return QStringLiteral("Deck"); }
    QList<AreaSource *> sources() const override { return list; }
    void addSource(AreaSource *s) override
    {
        list.append(s);
        // The owner group links the source back to this deck. The deck does not delete its
        // sources; the test does.
        s->setOwnerGroup(this);
    }
    void moveSource(AreaSource *s, AreaSource *anchor, bool after) override
    {
        // The source is taken out before the anchor is looked up, so the index already allows for
        // the gap. Moving a behind c in [a, b, c] leaves [b, c], finds c at 1 and inserts at 2,
        // giving [b, c, a]. The anchor must be another entry of the list.
        list.removeAll(s);
        list.insert(list.indexOf(anchor) + (after ? 1 : 0), s);
    }
    void removeSource(AreaSource *s) override { list.removeAll(s); }
    QList<AreaSource *> list;
};

struct AgentFixture : ::testing::Test
{
    void SetUp() override
    {
        kovra::SourcesHost host;
        host.agentKey = [] { return QStringLiteral("K"); };
        host.currentIsSlice = [this] { return true; };
        host.currentSliceSource = [this] { return bound; };
        host.setCurrentSliceSource = [this](AreaSource *s) { bound = s; };
        // The host is in place before the context and factory are built, and is removed only after
        // both are deleted.
        scope.reset(new HostScope(host));
        // The settings lookup returns the fallback it is given, so stored settings cannot affect
        // the tests.
        context = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
        factory = new SourcesFactory(context);
        context->setSourcesFactory(factory);
    }
    void TearDown() override
    {
        delete factory;
        delete context;
        scope.reset();
    }
    // Adds an agent that has no description yet, and so no position name.
    AgentBindSource *announce(int agentId)
    {
        auto *s = new AgentBindSource(agentId, context, QString());
        factory->addSource(s);
        return s;
    }

    AreaSource *bound = nullptr;
    std::unique_ptr<HostScope> scope;
    WorkContext *context = nullptr;
    SourcesFactory *factory = nullptr;
};

} // namespace

TEST(AgentDescriptionLayout, RoundTripsTheDirectoryRecord)
{
    const AgentDescription d = described("left");
    const QByteArray bytes = d.toBytes();
    ASSERT_EQ(bytes.size(), AgentDescription::kSize);
    // The length is given so that the terminating zero byte is compared too.
    EXPECT_EQ(bytes.left(5), QByteArray("left\0", 5));
    const AgentDescription back = AgentDescription::fromBytes(bytes);
    EXPECT_EQ(back.positionName, QByteArray("left"));
    EXPECT_EQ(back.viewport[2], 639);
    EXPECT_EQ(back.inputHeight, 480);
    // Ten bytes are too few for a record; the result is an empty name, not a name made of the x's.
    EXPECT_EQ(AgentDescription::fromBytes(QByteArray(10, 'x')).positionName, QByteArray());
}

TEST_F(AgentFixture, PositionsFollowTheAnnouncedAgents)
{
    AgentBindSource *left = announce(1);
    int index = -1;
    // An agent without a description is not offered, not even to itself.
    EXPECT_EQ(left->positionChoices(&index), QStringList{QStringLiteral("All")});
    EXPECT_EQ(index, 0);

    AgentBindSource *centre = announce(2);
    AgentBindSource *right = announce(3);
    left->setDescription(described("left"));
    centre->setDescription(described("centre"));
    right->setDescription(described("right"));
    // The id is the host's agent key followed by the position name: "K" and "centre".
    EXPECT_EQ(factory->source(QStringLiteral("Kcentre")), centre);
    EXPECT_EQ(centre->agentName(), QStringLiteral("centre"));
    // An unchanged or empty position name is ignored.
    const QString id = centre->id();
    centre->setDescription(described(""));
    centre->setDescription(described("centre"));
    EXPECT_EQ(centre->id(), id);

    const QStringList choices = right->positionChoices(&index);
    // "All" plus the three described agents; the index points at the asking agent's own position.
    EXPECT_EQ(choices.size(), 4);
    EXPECT_EQ(choices.first(), QStringLiteral("All"));
    EXPECT_TRUE(choices.contains(QStringLiteral("left")) && choices.contains(QStringLiteral("right")));
    EXPECT_EQ(choices.at(index), QStringLiteral("right"));

    // Choosing centre on any of them binds the current slice to centre.
    auto *selector = static_cast<SelectorParameter *>(left->parameters().first());
    // The index comes from the list of `right` but is set on the selector of `left`, so both must
    // offer the same order. The choice reaches `bound` through the host's setCurrentSliceSource.
    selector->setValue(int(choices.indexOf(QStringLiteral("centre"))));
    EXPECT_EQ(bound, centre);
    // "All" unbinds and keeps the formerly bound source alive by one reference.
    const int before = centre->referenceCount();
    selector->setValue(0);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(centre->referenceCount(), before + 1);
}

// Replaces the first and then the last of three images. Replacing index 2 must give [0, 1, new],
// not a new entry elsewhere in the deck.
TEST_F(AgentFixture, ReplacingAnImageKeepsItsPlaceInTheDeck)
{
    struct Case {
        int replaced;      // index of the entry replaced
        int expectedIndex; // where the new one lands
    } cases[] = {{0, 0}, {2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.replaced);
        ListDeck deck(context, QStringLiteral("deck"), QString());
        QList<ImageSource *> images;
        for (int i = 0; i < 3; ++i) {
            auto *image = static_cast<ImageSource *>(
                factory->createSource(AreaSource::TypeImage, QStringLiteral("/x/%1.png").arg(i), QString()));
            deck.addSource(image);
            images << image;
        }
        ImageSource *old = images.at(c.replaced);
        // Both settings are given values that the replacement is later expected to carry over.
        old->fadeInParameter()->setValue(2.0);
        old->smoothParameter()->setValue(true);
        // Replacing an image with its own path does nothing and returns null.
        EXPECT_EQ(old->replaceImage(old->name()), nullptr);
        AreaSource *fresh = old->replaceImage(QStringLiteral("/x/new.png"));
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(deck.list.size(), 3);
        EXPECT_EQ(deck.list.indexOf(fresh), c.expectedIndex);
        EXPECT_FALSE(deck.list.contains(old));
        auto *image = static_cast<ImageSource *>(fresh);
        EXPECT_DOUBLE_EQ(image->fadeInParameter()->toDouble(), 2.0);
        EXPECT_TRUE(image->smoothParameter()->toBool());
        // The images are deleted while the deck's list still points to them, so their link to the
        // deck is cut first.
        for (AreaSource *s : deck.list)
            s->setOwnerGroup(nullptr);
        // `images` still holds the replaced source, which replaceImage leaves alive, but not the
        // new one, so that is deleted separately.
        qDeleteAll(images);
        delete fresh;
    }
}
