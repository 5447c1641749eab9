#include "ovtrelonmgr/session.h"

#include "err/Status.h"
#include "ovhosk/platform/platform_testing.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A translator whose release records the order of the calls.
struct FakeTrelon {
    Trelon base;
    std::string name;
    std::vector<std::string>* releases;
};

void OVTRELON_CALL releaseFake(Trelon* translator) {
    auto* fake = reinterpret_cast<FakeTrelon*>(translator);
    fake->releases->push_back(fake->name);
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
