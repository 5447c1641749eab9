// Sessions and the entries that keep their translators' libraries loaded.
#pragma once

#include "ovhosk/platform/platform.h"
#include "ovtrelonmgr.h"

// The two link fields that sessions and entries begin with: the list is
// circular and doubly linked, with the session as its sentinel.
struct SessionLink {
    SessionLink* next;
    SessionLink* prev;
};

struct Session : SessionLink {
    Session() : SessionLink{this, this} {}
};

// One loaded translator. An entry in no list links to itself.
struct TrelonEntry : SessionLink {
    TrelonEntry() : SessionLink{this, this} {}

    platform::ModuleHandle library = nullptr;
    OvtrelonCreateFn create = nullptr;
    Trelon* translator = nullptr;
};

// Makes entry, which is in no list, the last entry of the session.
void linkAtTail(Session* session, TrelonEntry* entry);

// Unlinks the entry, calls its translator's release, unloads its library
// and frees it.
void destroyEntry(TrelonEntry* entry);

// Destroys every entry, oldest first.
void destroyAllEntries(Session* session);

// Destroys the first entry that holds translator; returns false, changing
// nothing, when there is none.
bool destroyTranslator(Session* session, Trelon* translator);
