#include "ovtrelonmgr/session.h"

#include "ovdynlib/dynload.h"
#include "ovtrelonmgr/trace.h"

#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <ovtrelonmgr_trace.h>

namespace {

// The most buckets: so few that their size in bytes is far from overflowing
// a size_t (a bucket is one pointer, of at most eight bytes).
constexpr unsigned kMostBucketBits = std::numeric_limits<size_t>::digits - 4;
static_assert(sizeof(void*) <= 8, "a bucket is larger than kMostBucketBits allows for");

// The bucket of translator: the pointer's bits spread by a multiplication
// with the golden ratio, of which the top bucketBits choose the bucket.
TrelonEntry** bucketOf(const Session* session, const Trelon* translator) {
    const uint64_t key = reinterpret_cast<uintptr_t>(translator);
    const uint64_t spread = key * UINT64_C(0x9E3779B97F4A7C15);
    return &session->buckets[static_cast<size_t>(spread >> (64 - session->bucketBits))];
}

// The link of its bucket that holds the oldest entry of translator, or the
// null link at the bucket's end when the session does not hold translator.
// The bucket has one node for each translator.
TrelonEntry** nodeOf(const Session* session, const Trelon* translator) {
    TrelonEntry** at = bucketOf(session, translator);
    while (*at != nullptr && (*at)->translator != translator) at = &(*at)->nextInBucket;
    return at;
}

// Makes oldest, the oldest entry of its translator, the first node of its
// bucket.
void enterInBucket(Session* session, TrelonEntry* oldest) {
    TrelonEntry** bucket = bucketOf(session, oldest->translator);
    oldest->nextInBucket = *bucket;
    if (oldest->nextInBucket != nullptr) oldest->nextInBucket->atInBucket = &oldest->nextInBucket;
    oldest->atInBucket = bucket;
    *bucket = oldest;
}

// Doubles the buckets once there are as many translators as buckets.
// Without memory for more buckets the index keeps those it has: its chains
// grow longer, and nothing else changes.
void growIndexForOneMore(Session* session) {
    const size_t count = size_t{1} << session->bucketBits;
    if (session->translatorCount < count || session->bucketBits >= kMostBucketBits) return;
    TrelonEntry** const old = session->buckets;
    TrelonEntry** const buckets = new (std::nothrow) TrelonEntry*[count * 2]();
    if (buckets == nullptr) return;
    session->buckets = buckets;
    ++session->bucketBits;
    for (size_t i = 0; i < count; ++i) {
        for (TrelonEntry* oldest = old[i]; oldest != nullptr;) {
            TrelonEntry* const following = oldest->nextInBucket;
            enterInBucket(session, oldest);
            oldest = following;
        }
    }
    if (old != session->firstBuckets) delete[] old;
}

// Enters a new entry, the newest of its translator, in the session's index
// and count.
void enterInIndex(Session* session, TrelonEntry* entry) {
    TrelonEntry* const oldest = *nodeOf(session, entry->translator);
    entry->nextOfTranslator = nullptr;
    if (oldest != nullptr) {
        oldest->newestOfTranslator->nextOfTranslator = entry;
        oldest->newestOfTranslator = entry;
    } else {
        growIndexForOneMore(session);
        enterInBucket(session, entry);
        entry->newestOfTranslator = entry;
        ++session->translatorCount;
    }
    ++session->entryCount;
}

// Takes oldest, the oldest entry of its translator, out of the session's
// index and count (not its list); the next younger entry of the translator,
// if there is one, takes its place in the bucket.
void removeOldest(Session* session, TrelonEntry* oldest) {
    TrelonEntry* const younger = oldest->nextOfTranslator;
    TrelonEntry* const following = oldest->nextInBucket;
    if (younger != nullptr) {
        younger->nextInBucket = following;
        if (following != nullptr) following->atInBucket = &younger->nextInBucket;
        younger->atInBucket = oldest->atInBucket;
        younger->newestOfTranslator = oldest->newestOfTranslator;
        *younger->atInBucket = younger;
    } else {
        if (following != nullptr) following->atInBucket = oldest->atInBucket;
        *oldest->atInBucket = following;
        --session->translatorCount;
    }
    oldest->nextInBucket = nullptr;
    oldest->atInBucket = nullptr;
    oldest->newestOfTranslator = nullptr;
    oldest->nextOfTranslator = nullptr;
    --session->entryCount;
}

// Calls the translator's release of an entry in no list, unloads its
// library and frees it.
void releaseEntry(TrelonEntry* entry) noexcept {
    // The plug-in's code must still be loaded while its object is released.
    ovtrelonmgr::trace::Line(ovtrelonmgr::trace::Step::release)
        .pointer(OVTRELON_TRACE_KEY_TRANSLATOR, entry->translator);
    // An exception that release lets out ends the process, as from any
    // function that must not throw; it is handled first, so that the
    // runtime that ends the process is this library's, which then knows the
    // exception it reports also when the plug-in's runtime is another copy.
    try {
        entry->translator->release(entry->translator);
    } catch (...) {
        std::terminate();
    }
    ovtrelonmgr::trace::Line(ovtrelonmgr::trace::Step::unload)
        .pointer(OVTRELON_TRACE_KEY_LIBRARY, entry->library);
    ovdynlib_unload(entry->library);
    delete entry;
}

}  // namespace

Session::~Session() {
    if (buckets != firstBuckets) delete[] buckets;
}

void linkAtTail(Session* session, TrelonEntry* entry) {
    entry->next = session;
    entry->prev = session->prev;
    session->prev->next = entry;
    session->prev = entry;
    enterInIndex(session, entry);
}

void destroyEntry(TrelonEntry* entry) noexcept {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->next = entry;
    entry->prev = entry;
    releaseEntry(entry);
}

void ovtrelonmgr::destroyAllEntries(Session* session) {
    while (session->next != session) {
        auto* first = static_cast<TrelonEntry*>(session->next);
        // The first entry of the list is the oldest of its translator.
        removeOldest(session, first);
        // Unlinked through the session itself, whose next is then the
        // following entry: the entry about to be freed is in no list, so
        // the next turn cannot meet it. Its release finds the session in a
        // call (destroySession counts one), so whatever it destroys or
        // creates on the session, the session is not freed before this loop
        // ends, and the list and index it leaves are consistent.
        session->next = first->next;
        first->next->prev = session;
        first->next = first;
        first->prev = first;
        releaseEntry(first);
    }
}

bool ovtrelonmgr::destroyTranslator(Session* session, Trelon* translator) {
    TrelonEntry* const oldest = *nodeOf(session, translator);
    if (oldest == nullptr) return false;
    removeOldest(session, oldest);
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
