#include "ovtrelonmgr/session.h"

#include "err/Status.h"
#include "ovhosk/platform/platform_testing.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A translator whose release records the order of the calls.
struct FakeTrelon {
    Trelon base;
    std::string name;
    std::vector<std::string>* releases;
    // Called after the release is recorded.
    std::function<void()> onRelease = nullptr;
};

void OVTRELON_CALL releaseFake(Trelon* translator) {
    auto* fake = reinterpret_cast<FakeTrelon*>(translator);
    fake->releases->push_back(fake->name);
    if (fake->onRelease) fake->onRelease();
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        initStatus(&status);
        session = ovtrelonmgr_createSession(&status);
        ASSERT_NE(session, nullptr);
    }

    Trelon* add(const std::string& name) {
        fakes.push_back(new FakeTrelon{{nullptr, releaseFake}, name, &releases});
        auto* entry = new TrelonEntry;
        entry->translator = &fakes.back()->base;
        linkAtTail(session, entry);
        return entry->translator;
    }

    // Links one more entry for a translator that already has one.
    void addAgain(Trelon* translator) {
        auto* entry = new TrelonEntry;
        entry->translator = translator;
        linkAtTail(session, entry);
    }

    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (ovtrelonmgr::SessionLink* link = session->next; link != session; link = link->next) {
            names.push_back(
                reinterpret_cast<FakeTrelon*>(static_cast<TrelonEntry*>(link)->translator)->name);
        }
        return names;
    }

    void TearDown() override {
        if (session != nullptr) ovtrelonmgr_destroySession(session);
        for (FakeTrelon* fake : fakes) delete fake;
        releaseStatus(&status);
    }

    Status status;
    Session* session = nullptr;
    std::vector<FakeTrelon*> fakes;
    std::vector<std::string> releases;
};

TEST_F(SessionTest, NewSessionLinksToItself) {
    EXPECT_EQ(session->next, session);
    EXPECT_EQ(session->prev, session);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.json, nullptr);
}

TEST_F(SessionTest, EntriesLieInCreationOrderAndLinksAreConsistent) {
    add("X");
    add("Y");
    add("Z");
    EXPECT_EQ(listed(), (std::vector<std::string>{"X", "Y", "Z"}));
    for (ovtrelonmgr::SessionLink* link = session->next; link != session; link = link->next) {
        EXPECT_EQ(link->next->prev, link);
        EXPECT_EQ(link->prev->next, link);
    }
}

TEST_F(SessionTest, DestroyingTheSessionReleasesOldestFirstAndUnloadsNothingWithoutLibrary) {
    add("X");
    add("Y");
    add("Z");
    const auto before = ovhosk::platform::testing::loaderCounts();
    ovtrelonmgr_destroySession(session);
    session = nullptr;
    EXPECT_EQ(releases, (std::vector<std::string>{"X", "Y", "Z"}));
    EXPECT_EQ(ovhosk::platform::testing::loaderCounts().unloads, before.unloads);
}

TEST_F(SessionTest, DestroyTrelonRemovesOnlyThatTranslator) {
    add("X");
    Trelon* y = add("Y");
    add("Z");
    ovtrelonmgr_destroyTrelon(session, y);
    EXPECT_EQ(releases, (std::vector<std::string>{"Y"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"X", "Z"}));

    FakeTrelon stranger{{nullptr, releaseFake}, "stranger", &releases};
    ovtrelonmgr_destroyTrelon(session, &stranger.base);
    ovtrelonmgr_destroyTrelon(session, y);  // already gone
    ovtrelonmgr_destroyTrelon(session, nullptr);
    ovtrelonmgr_destroyTrelon(nullptr, y);
    EXPECT_EQ(releases, (std::vector<std::string>{"Y"}));
    EXPECT_EQ(listed(), (std::vector<std::string>{"X", "Z"}));
}

TEST_F(SessionTest, DestroyingTheLastEntryEmptiesTheList) {
    Trelon* only = add("only");
    ovtrelonmgr_destroyTrelon(session, only);
    EXPECT_EQ(session->next, session);
    EXPECT_EQ(session->prev, session);
}

// Enough translators for the index to grow several times, destroyed in
// different orders, with strangers asked for between them: each call
// releases exactly its translator, and the list and the count follow.
TEST_F(SessionTest, DestroyTrelonFindsEachTranslatorInAnyOrder) {
    constexpr int kCount = 100;
    const struct {
        const char* label;
        std::vector<int> order;
    } cases[] = {
        {"newest first",
         [] {
             std::vector<int> order;
             for (int i = kCount - 1; i >= 0; --i) order.push_back(i);
             return order;
         }()},
        {"oldest first",
         [] {
             std::vector<int> order;
             for (int i = 0; i < kCount; ++i) order.push_back(i);
             return order;
         }()},
        {"odd ones, then even ones from the middle out",
         [] {
             std::vector<int> order;
             for (int i = 1; i < kCount; i += 2) order.push_back(i);
             for (int i = kCount / 2; i < kCount; i += 2) {
                 order.push_back(i);
                 order.push_back(kCount - 2 - i);
             }
             return order;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Trelon*> translators;
        std::vector<std::string> remaining;
        for (int i = 0; i < kCount; ++i) {
            translators.push_back(add("t" + std::to_string(i)));
            remaining.push_back("t" + std::to_string(i));
        }
        EXPECT_EQ(session->entryCount, size_t{kCount});
        FakeTrelon stranger{{nullptr, releaseFake}, "stranger", &releases};
        releases.clear();
        std::vector<std::string> released;
        for (int index : c.order) {
            const std::string name = "t" + std::to_string(index);
            ovtrelonmgr_destroyTrelon(session, translators[index]);
            ovtrelonmgr_destroyTrelon(session, &stranger.base);
            ovtrelonmgr_destroyTrelon(session, translators[index]);  // already gone
            released.push_back(name);
            remaining.erase(std::find(remaining.begin(), remaining.end(), name));
            ASSERT_EQ(releases, released);
            ASSERT_EQ(listed(), remaining);
            ASSERT_EQ(session->entryCount, remaining.size());
        }
        EXPECT_EQ(session->next, session);
        EXPECT_EQ(session->prev, session);
    }
}

// A plug-in may hand out one object twice: each destroy takes the oldest
// entry that holds it, and the session's end releases the rest in order.
TEST_F(SessionTest, ATranslatorHeldTwiceLeavesOldestFirst) {
    Trelon* x = add("X");
    for (int i = 0; i < 20; ++i) add("filler" + std::to_string(i));
    addAgain(x);
    Trelon* y = add("Y");
    addAgain(x);
    ovtrelonmgr_destroyTrelon(session, x);
    std::vector<std::string> expected;
    for (int i = 0; i < 20; ++i) expected.push_back("filler" + std::to_string(i));
    expected.insert(expected.end(), {"X", "Y", "X"});
    EXPECT_EQ(listed(), expected);
    ovtrelonmgr_destroyTrelon(session, x);
    expected.erase(expected.end() - 3);
    EXPECT_EQ(listed(), expected);
    EXPECT_EQ(session->entryCount, expected.size());
    addAgain(y);
    ovtrelonmgr_destroyTrelon(session, y);
    expected.erase(expected.end() - 2);
    expected.push_back("Y");
    EXPECT_EQ(listed(), expected);
    releases.clear();
    ovtrelonmgr_destroySession(session);
    session = nullptr;
    EXPECT_EQ(releases, expected);
}

// A session whose entries are told apart by a label of their own, given as
// they are linked, so that the entries of one shared translator can be told
// apart too: a plug-in may hand out the same object for every create.
class SharedTranslatorTest : public SessionTest {
protected:
    // The translator of this name, made on first use.
    Trelon* object(const std::string& name) {
        auto found = objects.find(name);
        if (found != objects.end()) return &found->second->base;
        fakes.push_back(new FakeTrelon{{nullptr, releaseFake}, name, &releases});
        objects[name] = fakes.back();
        return &fakes.back()->base;
    }

    // Links one more entry of the translator name, labelled with the name and
    // the entry's number among that name's entries ("S3").
    void link(const std::string& name) {
        auto* entry = new TrelonEntry;
        entry->translator = object(name);
        labels[entry] = name + std::to_string(++linkedOf[name]);
        linkAtTail(session, entry);
    }

    // The labels of the session's entries in list order, without those of
    // the fillers (whose names begin with "f").
    std::string entries() const {
        std::string text;
        for (ovtrelonmgr::SessionLink* link = session->next; link != session; link = link->next) {
            const std::string& label = labels.at(static_cast<TrelonEntry*>(link));
            if (label[0] == 'f') continue;
            text += (text.empty() ? "" : " ") + label;
        }
        return text;
    }

    std::map<std::string, FakeTrelon*> objects;
    std::map<const TrelonEntry*, std::string> labels;
    std::map<std::string, int> linkedOf;
};

// Creates and destroys of one shared translator S interleaved with those of
// others: each destroy of S releases its oldest live entry, whatever was
// linked and destroyed since, and the session's end releases the rest in the
// order of their linking. Run in an empty session, and behind enough
// translators of their own that the index grows while S has entries.
TEST_F(SharedTranslatorTest, EachDestroyTakesTheOldestEntryOfTheTranslator) {
    struct Step {
        // "+S" links an entry of S, "-S" destroys S, "-?" a translator that
        // the session never held.
        const char* call;
        const char* entriesAfter;
        const char* released;
    };
    const Step steps[] = {
        {"+S", "S1", ""},
        {"+A", "S1 A1", ""},
        {"+S", "S1 A1 S2", ""},
        {"+S", "S1 A1 S2 S3", ""},
        {"-S", "A1 S2 S3", "S"},
        {"+B", "A1 S2 S3 B1", ""},
        {"+S", "A1 S2 S3 B1 S4", ""},
        {"-A", "S2 S3 B1 S4", "A"},
        {"-S", "S3 B1 S4", "S"},
        {"+A", "S3 B1 S4 A2", ""},
        {"-?", "S3 B1 S4 A2", ""},
        {"-S", "B1 S4 A2", "S"},
        {"+C", "B1 S4 A2 C1", ""},
        {"-S", "B1 A2 C1", "S"},
        {"-S", "B1 A2 C1", ""},
        {"+S", "B1 A2 C1 S5", ""},
        {"+B", "B1 A2 C1 S5 B2", ""},
        {"-B", "A2 C1 S5 B2", "B"},
        {"+S", "A2 C1 S5 B2 S6", ""},
        {"+S", "A2 C1 S5 B2 S6 S7", ""},
        {"-S", "A2 C1 B2 S6 S7", "S"},
    };
    // What each release of the session's end leaves behind.
    const std::vector<std::string> atTheEnd = {"C1 B2 S6 S7", "B2 S6 S7", "S6 S7", "S7", ""};

    // Behind 62 fillers the index has 64 buckets when S and A are linked,
    // and doubles as B is.
    for (int fillers : {0, 62}) {
        SCOPED_TRACE(std::to_string(fillers) + " fillers");
        for (int i = 0; i < fillers; ++i) link("f" + std::to_string(i));
        const unsigned bucketBitsBefore = session->bucketBits;
        for (const Step& step : steps) {
            SCOPED_TRACE(step.call);
            releases.clear();
            const std::string name = step.call + 1;
            if (step.call[0] == '+') {
                link(name);
            } else {
                FakeTrelon stranger{{nullptr, releaseFake}, "?", &releases};
                ovtrelonmgr_destroyTrelon(session, name == "?" ? &stranger.base : object(name));
            }
            ASSERT_EQ(entries(), step.entriesAfter);
            ASSERT_EQ(releases, (step.released[0] == 0 ? std::vector<std::string>{}
                                                       : std::vector<std::string>{step.released}));
            std::istringstream words(step.entriesAfter);
            const auto labelled = std::distance(std::istream_iterator<std::string>(words),
                                                std::istream_iterator<std::string>());
            ASSERT_EQ(session->entryCount, static_cast<size_t>(fillers + labelled));
        }
        if (fillers > 0) {
            EXPECT_GT(session->bucketBits, bucketBitsBefore);
        }

        std::vector<std::string> left;
        for (auto& named : objects) named.second->onRelease = [&] { left.push_back(entries()); };
        ovtrelonmgr_destroySession(session);
        for (auto& named : objects) named.second->onRelease = nullptr;
        left.erase(left.begin(), left.begin() + fillers);
        EXPECT_EQ(left, atTheEnd);

        objects.clear();
        labels.clear();
        linkedOf.clear();
        session = ovtrelonmgr_createSession(&status);
        ASSERT_NE(session, nullptr);
    }
}

// A release of the shared translator that calls back on the session, once:
// what it destroys or links is the translator's next oldest or newest entry,
// as if it had been called after the release.
TEST_F(SharedTranslatorTest, ReleasesThatCallBackKeepTheOrder) {
    enum class Callback { destroyS, linkS };
    const struct {
        const char* what;
        Callback callback;
        bool destroySession;  // or destroy S
        std::vector<std::string> seenByReleases;
        const char* entriesAfter;
        // Seen by the releases of S destroyed one by one afterwards.
        std::vector<std::string> seenAfterwards;
    } cases[] = {
        {"a release destroys S while S is destroyed",
         Callback::destroyS,
         false,
         {"A1 S2 S3", "A1 S3"},
         "A1 S3",
         {"A1"}},
        {"a release destroys S while the session is destroyed",
         Callback::destroyS,
         true,
         {"A1 S2 S3", "A1 S3", "S3", ""},
         "",
         {}},
        {"a release links S while S is destroyed",
         Callback::linkS,
         false,
         {"A1 S2 S3"},
         "A1 S2 S3 S4",
         {"A1 S3 S4", "A1 S4", "A1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"S", "A", "S", "S"}) link(name);
        std::vector<std::string> seen;
        bool calledBack = false;
        const auto record = [&] { seen.push_back(entries()); };
        object("A");
        objects["A"]->onRelease = record;
        objects["S"]->onRelease = [&] {
            record();
            if (calledBack) return;
            calledBack = true;
            if (c.callback == Callback::destroyS) {
                ovtrelonmgr_destroyTrelon(session, object("S"));
            } else {
                link("S");
            }
        };
        if (c.destroySession) {
            ovtrelonmgr_destroySession(session);
            session = ovtrelonmgr_createSession(&status);
            ASSERT_NE(session, nullptr);
        } else {
            ovtrelonmgr_destroyTrelon(session, object("S"));
        }
        EXPECT_EQ(seen, c.seenByReleases);
        EXPECT_EQ(entries(), c.entriesAfter);
        seen.clear();
        objects["S"]->onRelease = record;
        for (int i = 0; i < 4; ++i) ovtrelonmgr_destroyTrelon(session, object("S"));
        EXPECT_EQ(seen, c.seenAfterwards);
        for (auto& named : objects) named.second->onRelease = nullptr;
        ovtrelonmgr_destroySession(session);
        objects.clear();
        labels.clear();
        linkedOf.clear();
        session = ovtrelonmgr_createSession(&status);
        ASSERT_NE(session, nullptr);
    }
}

TEST(CreateSession, HonoursTheCallersStatus) {
    struct Case {
        int32_t code;
        bool created;
    };
    for (const Case c : {Case{0, true}, {5, true}, {-52005, false}}) {
        SCOPED_TRACE(c.code);
        Status status;
        initStatus(&status);
        status.code = c.code;
        defaultReallocJson(&status, 4);
        Session* session = ovtrelonmgr_createSession(&status);
        EXPECT_EQ(session != nullptr, c.created);
        EXPECT_EQ(status.code, c.code);
        EXPECT_STREQ(status.json, "{}");
        ovtrelonmgr_destroySession(session);
        releaseStatus(&status);
    }
    EXPECT_EQ(ovtrelonmgr_createSession(nullptr), nullptr);
    ovtrelonmgr_destroySession(nullptr);
}

}  // namespace
