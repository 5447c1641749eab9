#include "ovtrelonmgr/session.h"

#include "ovdynlib/dynload.h"
#include "ovtrelonmgr/trace.h"

void linkAtTail(Session* session, TrelonEntry* entry) {
    entry->next = session;
    entry->prev = session->prev;
    session->prev->next = entry;
    session->prev = entry;
}

void destroyEntry(TrelonEntry* entry) noexcept {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry;
    entry->prev = entry;
    // The plug-in's code must still be loaded while its object is released.
    ovtrelonmgr::trace::releasing(entry->translator);
    entry->translator->release(entry->translator);
    ovtrelonmgr::trace::unloading(entry->library);
    ovdynlib_unload(entry->library);
    delete entry;
}

void ovtrelonmgr::destroyAllEntries(Session* session) {
    while (session->next != session) destroyEntry(static_cast<TrelonEntry*>(session->next));
}

bool ovtrelonmgr::destroyTranslator(Session* session, Trelon* translator) {
    for (SessionLink* link = session->next; link != session; link = link->next) {
        auto* entry = static_cast<TrelonEntry*>(link);
        if (entry->translator == translator) {
            destroyEntry(entry);
            return true;
        }
    }
    return false;
}

void ovtrelonmgr::destroySession(Session* session) noexcept {
    session->destroyRequested = true;
    if (session->callsInProgress > 0) return;
    // The releases may call back on the session; they find it in a call.
    ++session->callsInProgress;
    destroyAllEntries(session);
    delete session;
}

ovtrelonmgr::SessionCall::~SessionCall() {
    if (--session_->callsInProgress == 0 && session_->destroyRequested) destroySession(session_);
}
