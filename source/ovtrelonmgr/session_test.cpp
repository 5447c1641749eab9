#include "ovtrelonmgr/session.h"

#include "err/Status.h"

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
