// What probeSystem_posix.cpp asks of the file of one POSIX system
// (probeSystem_linux.cpp).
#pragma once

#include <sys/types.h>

namespace probe {

// A descriptor that becomes readable when the child ends, or -1 when the
// system gives none (the caller then looks at the child now and then).
int childEndDescriptor(pid_t child);
// Makes this process end when the process parent ends; false when parent
// is no longer this process's parent.
bool endWithParent(pid_t parent);
// Gives the space of the file's bytes before end back to the system: they
// have been read.
void releaseReadBytes(int descriptor, off_t end);

}  // namespace probe
