// Sessions and the entries that keep their translators' libraries loaded.
#pragma once

#include "ovhosk/platform/platform.h"
#include <ovtrelonmgr.h>

namespace ovtrelonmgr {
// The two link fields that sessions and entries begin with: the list is
// circular and doubly linked, with the session as its sentinel.
struct SessionLink {
    SessionLink* next;
    SessionLink* prev;
};
}  // namespace ovtrelonmgr

// A plug-in's entry point and a translator's release run inside the
// manager's calls on a session and may call the manager back on the same
// session, even destroy it. So a session counts the calls on it that are in
// progress, and one destroyed during a call is destroyed when the outermost
// call ends.
struct Session : ovtrelonmgr::SessionLink {
    Session() : SessionLink{this, this} {}

    unsigned callsInProgress = 0;
    bool destroyRequested = false;
};

// One loaded translator. An entry in no list links to itself.
struct TrelonEntry : ovtrelonmgr::SessionLink {
    TrelonEntry() : SessionLink{this, this} {}

    ovhosk::platform::ModuleHandle library = nullptr;
    OvtrelonCreateFn create = nullptr;
    Trelon* translator = nullptr;
};

// Makes entry, which is in no list, the last entry of the session.
void linkAtTail(Session* session, TrelonEntry* entry);

// Unlinks the entry, if it is in a list, calls its translator's release,
// unloads its library and frees it. An exception out of release ends the
// process (std::terminate), with the library still loaded.
void destroyEntry(TrelonEntry* entry) noexcept;

namespace ovtrelonmgr {

// Destroys every entry, oldest first.
void destroyAllEntries(Session* session);

// Destroys the first entry that holds translator; returns false, changing
// nothing, when there is none.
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
