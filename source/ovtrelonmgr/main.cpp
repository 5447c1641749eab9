// The exported functions and the exported boundary.
#include "err/ErrorDescription.h"
#include "err/Exception.h"
#include "err/Status.h"
#include "ovtrelonmgr.h"
#include "ovtrelonmgr/boundary.h"
#include "ovtrelonmgr/session.h"

#include <exception>
#include <ios>
#include <new>

namespace {

constexpr char kMainFile[] = "source\\ovtrelonmgr\\main";

void recordStandardException(Status* status, const overr::ErrorCode& code, const char* what,
                             const SourceLocation& location) {
    DescriptionWriter writer = beginFailure(status, code, location);
    if (what != nullptr) addString(writer, "std_exception_what", what);
}

}  // namespace

void recordCurrentException(Status* status, BoundaryKind kind) noexcept {
    try {
        throw;
    } catch (const overr::ExceptionBase& e) {
        mergeStatus(status, &e.status);
    } catch (const std::bad_alloc& e) {
        recordStandardException(status, overr::kMemoryFull, e.what(), OVERR_HERE(kMainFile));
    } catch (const std::ios_base::failure& e) {
        // A session is made without reading anything: a stream failure there
        // is as unexpected as any other standard exception.
        const overr::ErrorCode& streamCode =
            kind == BoundaryKind::trelonCreation ? overr::kResourceNotFound : overr::kSoftwareFault;
        recordStandardException(status, streamCode, e.what(), OVERR_HERE(kMainFile));
    } catch (const std::exception& e) {
        recordStandardException(status, overr::kSoftwareFault, e.what(), OVERR_HERE(kMainFile));
    } catch (...) {
        recordStandardException(status, overr::kSoftwareFault, nullptr, OVERR_HERE(kMainFile));
    }
}

Session* OVTRELON_CALL ovtrelonmgr_createSession(Status* status) {
    if (status == nullptr || holdsFailure(status)) return nullptr;
    return runGuarded(status, BoundaryKind::sessionCreation, [] { return new Session; });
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
