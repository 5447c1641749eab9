/* A host as Microsoft's toolchain builds it, without a C runtime: compiled
 * in MSVC mode, its own entry point, kernel32 for output and the heap, and
 * the manager through the package's ovtrelonmgr.lib. It creates the
 * translator demo from the default registration directory and says what it
 * got; the exit code is 0 when the translator was created.
 */
#include <ovtrelonmgr.h>

typedef void* Handle;
#define STD_OUTPUT (-11)

__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* bytes, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) Handle __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(Handle heap, unsigned long flags,
                                                unsigned long size);
__declspec(dllimport) int __stdcall HeapFree(Handle heap, unsigned long flags, void* memory);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned int code);

#define HEAP_ZERO_MEMORY 0x8

static unsigned long textLength(const char* text) {
    unsigned long length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

static void say(const char* text) {
    unsigned long written = 0;
    WriteFile(GetStdHandle((unsigned long)STD_OUTPUT), text, textLength(text), &written, 0);
}

/* The status callback, on the process heap. */
static bool OVTRELON_CALL reallocJson(Status* status, uint32_t size) {
    const char* text;
    unsigned long length, i;
    uint32_t capacity;
    char* buffer;
    if (size == 0) {
        if (status->json != 0) HeapFree(GetProcessHeap(), 0, status->json);
        status->json = 0;
        status->capacity = 0;
        return true;
    }
    if (size <= status->capacity) return true;
    text = status->json != 0 ? status->json : "{}";
    length = textLength(text);
    capacity = length + 2 > size ? (uint32_t)length + 2 : size;
    buffer = (char*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity);
    if (buffer == 0) return false;
    for (i = 0; i < length; ++i) buffer[i] = text[i];
    buffer[capacity - 1] = 'J';
    if (status->json != 0) HeapFree(GetProcessHeap(), 0, status->json);
    status->json = buffer;
    status->capacity = capacity;
    return true;
}

void __cdecl hostMain(void) {
    Status status = {0, 0, reallocJson, 0};
    Session* session = ovtrelonmgr_createSession(&status);
    Trelon* translator = 0;
    if (session != 0) translator = ovtrelonmgr_createTrelon(session, "demo", &status, 0);
    if (translator != 0) {
        say("msvc host: created demo\r\n");
    } else {
        say("msvc host: failed: ");
        say(status.json != 0 ? status.json : "no description");
        say("\r\n");
    }
    ovtrelonmgr_destroySession(session);
    reallocJson(&status, 0);
    ExitProcess(translator != 0 ? 0 : 1);
}
