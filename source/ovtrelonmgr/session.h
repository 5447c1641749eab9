// Sessions and the entries that keep their translators' libraries loaded.
#pragma once

#include "ovhosk/platform/platform.h"
#include "ovtrelonmgr/trace.h"
#include <ovtrelonmgr.h>

#include <cstddef>

namespace ovtrelonmgr {
// The two link fields that sessions and entries begin with: the list is
// circular and doubly linked, with the session as its sentinel.
struct SessionLink {
    SessionLink* next;
    SessionLink* prev;
};
}  // namespace ovtrelonmgr

struct TrelonEntry;

// A plug-in's entry point and a translator's release run inside the
// manager's calls on a session and may call the manager back on the same
// session, even destroy it. So a session counts the calls on it that are in
// progress, and one destroyed during a call is destroyed when the outermost
// call ends.
//
// Besides its list, a session keeps a count of its entries and an index
// from translator to entry: a hash table with one node for each translator
// that the session holds, however many entries hold it (a plug-in may hand
// out one object every time). The node is the oldest entry of that
// translator, which chains the younger ones in the order of their linking,
// so that the oldest entry of a translator is found without looking at a
// younger one, and taken out without looking at any other entry but its
// neighbours. The first
// buckets lie in the session; more are allocated as the translators grow in
// number, and when that allocation fails the index goes on with the buckets
// it has, only slower.
struct Session : ovtrelonmgr::SessionLink {
    static constexpr unsigned kFirstBucketBits = 3;

    Session() : SessionLink{this, this} {}
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    unsigned callsInProgress = 0;
    bool destroyRequested = false;
    // The step trace's mode for every call on the session, read from the
    // switch when the session was created.
    ovtrelonmgr::trace::Mode traceMode = ovtrelonmgr::trace::Mode::off;
    size_t entryCount = 0;
    // The translators in the index: the nodes of its buckets.
    size_t translatorCount = 0;
    unsigned bucketBits = kFirstBucketBits;
    TrelonEntry* firstBuckets[size_t{1} << kFirstBucketBits] = {};
    TrelonEntry** buckets = firstBuckets;
};

// One loaded translator. An entry in no list links to itself.
struct TrelonEntry : ovtrelonmgr::SessionLink {
    TrelonEntry() : SessionLink{this, this} {}

    ovhosk::platform::ModuleHandle library = nullptr;
    OvtrelonCreateFn create = nullptr;
    Trelon* translator = nullptr;
    // The index's fields. In the oldest entry of its translator: the oldest
    // entry of the next translator of the same bucket, the link that points
    // to this entry (the bucket, or the nextInBucket of the node before), and
    // the newest entry of its own translator (itself when it is the only
    // one); null in the other entries.
    TrelonEntry* nextInBucket = nullptr;
    TrelonEntry** atInBucket = nullptr;
    TrelonEntry* newestOfTranslator = nullptr;
    // The next younger entry of the same translator, or null.
    TrelonEntry* nextOfTranslator = nullptr;
};

// Makes entry, which is in no list, the last entry of the session, and
// enters it in the session's count and index. It never fails.
void linkAtTail(Session* session, TrelonEntry* entry);

// Unlinks the entry, if it is in a list, calls its translator's release,
// unloads its library and frees it. An exception out of release ends the
// process (std::terminate), with the library still loaded.
void destroyEntry(TrelonEntry* entry) noexcept;

namespace ovtrelonmgr {

// Destroys every entry, oldest first.
void destroyAllEntries(Session* session);

// Destroys the oldest entry that holds translator, found through the
// session's index; returns false, changing nothing, when there is none.
bool destroyTranslator(Session* session, Trelon* translator);

// Destroys every entry, oldest first, and frees the session; while a call on
// the session is in progress, leaves that to the end of the outermost call.
// From here on the session's destruction counts as requested: an entry
// created meanwhile must not be linked (see SessionCall).
void destroySession(Session* session) noexcept;

// Marks one call of the manager on a session for the object's life. When
// the outermost call ends and the session was destroyed during it, the
// session is destroyed then.
class SessionCall {
public:
    explicit SessionCall(Session* session) noexcept : session_(session) {
        ++session_->callsInProgress;
    }
    ~SessionCall();
    SessionCall(const SessionCall&) = delete;
    SessionCall& operator=(const SessionCall&) = delete;

    // Whether the session was destroyed during the call; it is freed when
    // the outermost call ends, and nothing may be linked into it.
    bool sessionDestroyed() const { return session_->destroyRequested; }

private:
    Session* session_;
};

}  // namespace ovtrelonmgr
