// The exported functions.
#include "err/Status.h"
#include "ovtrelonmgr.h"
#include "ovtrelonmgr/session.h"

#include <new>

Session* OVTRELON_CALL ovtrelonmgr_createSession(Status* status) {
    if (status == nullptr || holdsFailure(status)) return nullptr;
    try {
        return new Session;
    } catch (const std::bad_alloc&) {
        recordFailure(status, ovplexerr_memoryFull);
        return nullptr;
    }
}

void OVTRELON_CALL ovtrelonmgr_destroySession(Session* session) {
    if (session == nullptr) return;
    destroyAllEntries(session);
    delete session;
}

Trelon* OVTRELON_CALL ovtrelonmgr_createTrelon(Session* session, const char* name, Status* status,
                                               const char* directory) {
    (void)session;
    (void)name;
    (void)directory;
    if (status == nullptr || holdsFailure(status)) return nullptr;
    // Translators cannot be created yet.
    recordFailure(status, ovplexerr_softwareFaultPLEXInternalUseOnly);
    return nullptr;
}

void OVTRELON_CALL ovtrelonmgr_destroyTrelon(Session* session, Trelon* translator) {
    if (session == nullptr || translator == nullptr) return;
    destroyTranslator(session, translator);
}
