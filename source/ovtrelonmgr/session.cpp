#include "ovtrelonmgr/session.h"

#include "ovdynlib/dynload.h"
#include "ovtrelonmgr/trace.h"

#include <cstdint>
#include <new>
#include <ovtrelonmgr_trace.h>

namespace {

// The bucket of translator: the pointer's bits spread by a multiplication
// with the golden ratio, of which the top bucketBits choose the bucket.
TrelonEntry** bucketOf(const Session* session, const Trelon* translator) {
    const uint64_t key = reinterpret_cast<uintptr_t>(translator);
    const uint64_t spread = key * UINT64_C(0x9E3779B97F4A7C15);
    return &session->buckets[static_cast<size_t>(spread >> (64 - session->bucketBits))];
}

void enterInBucket(Session* session, TrelonEntry* entry) {
    TrelonEntry** bucket = bucketOf(session, entry->translator);
    entry->nextInBucket = *bucket;
    *bucket = entry;
}

// Doubles the buckets once there are as many entries as buckets. Without
// memory for more buckets the index keeps those it has: its chains grow
// longer, and nothing else changes.
void growIndexForOneMore(Session* session) {
    const size_t count = size_t{1} << session->bucketBits;
    if (session->entryCount < count || session->bucketBits + 1 >= sizeof(size_t) * 8) return;
    const size_t doubled = count * 2;
    if (doubled > SIZE_MAX / sizeof(TrelonEntry*)) return;
    TrelonEntry** buckets = new (std::nothrow) TrelonEntry*[doubled]();
    if (buckets == nullptr) return;
    if (session->buckets != session->firstBuckets) delete[] session->buckets;
    session->buckets = buckets;
    ++session->bucketBits;
    // Entered oldest first, each bucket chains its entries newest first.
    for (ovtrelonmgr::SessionLink* link = session->next; link != session; link = link->next) {
        enterInBucket(session, static_cast<TrelonEntry*>(link));
    }
}

// Takes a linked entry out of the session's index and count (not its list).
void removeFromIndex(Session* session, TrelonEntry* entry) {
    TrelonEntry** at = bucketOf(session, entry->translator);
    while (*at != entry) at = &(*at)->nextInBucket;
    *at = entry->nextInBucket;
    entry->nextInBucket = nullptr;
    --session->entryCount;
}

}  // namespace

Session::~Session() {
    if (buckets != firstBuckets) delete[] buckets;
}

void linkAtTail(Session* session, TrelonEntry* entry) {
    growIndexForOneMore(session);
    entry->next = session;
    entry->prev = session->prev;
    session->prev->next = entry;
    session->prev = entry;
    enterInBucket(session, entry);
    ++session->entryCount;
}

void destroyEntry(TrelonEntry* entry) noexcept {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry;
    entry->prev = entry;
    // The plug-in's code must still be loaded while its object is released.
    ovtrelonmgr::trace::Line(ovtrelonmgr::trace::Step::release)
        .pointer(OVTRELON_TRACE_KEY_TRANSLATOR, entry->translator);
    entry->translator->release(entry->translator);
    ovtrelonmgr::trace::Line(ovtrelonmgr::trace::Step::unload)
        .pointer(OVTRELON_TRACE_KEY_LIBRARY, entry->library);
    ovdynlib_unload(entry->library);
    delete entry;
}

void ovtrelonmgr::destroyAllEntries(Session* session) {
    while (session->next != session) {
        auto* entry = static_cast<TrelonEntry*>(session->next);
        removeFromIndex(session, entry);
        destroyEntry(entry);
    }
}

bool ovtrelonmgr::destroyTranslator(Session* session, Trelon* translator) {
    // The bucket holds the entries newest first: the last that holds
    // translator is the first in the list.
    TrelonEntry* oldest = nullptr;
    for (TrelonEntry* entry = *bucketOf(session, translator); entry != nullptr;
         entry = entry->nextInBucket) {
        if (entry->translator == translator) oldest = entry;
    }
    if (oldest == nullptr) return false;
    removeFromIndex(session, oldest);
    destroyEntry(oldest);
    return true;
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
