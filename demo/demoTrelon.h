/*
 * demoTrelon.h - the demo translator's object, as its hosts see it.
 *
 * The demo translator keeps what the manager gave it: its name and its
 * registration text, and the greeting it reads from that text (the member
 * "greeting" of the registration object, a setting of its own). The object
 * and its texts belong to the plug-in and live until release.
 */
#ifndef DEMO_TRELON_H
#define DEMO_TRELON_H

#include "ovtrelonmgr.h"

typedef struct DemoTrelon {
    Trelon base;            /* base.pluginData points to greeting */
    char* name;             /* the name it was created with */
    char* registrationInfo; /* the registration text it was given */
    char* greeting;         /* its "greeting" setting, or a default text */
} DemoTrelon;

#define DEMO_DEFAULT_GREETING "Hello from the demo translator"

/* The name of the text that the demo's library alone exports: a host that
 * reads the demo's object finds it in the library that holds a translator's
 * release function, and so knows the translator for the demo's whatever the
 * library's file is called. */
#define DEMO_IDENTITY_SYMBOL "ovtrelon_demo_identity"

#endif
