/*
 * The library that plugin_uses_dependency finds beside itself. Built twice:
 * once with its function under the symbol version V_2 (testDependency.map),
 * which the plug-in is linked against, and once under V_1 only
 * (testDependencyOld.map), as an older copy of it would be.
 */
#include "testPlugin.h"

#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int ovtrelon_test_dependency_value(void) {
    return kTestDependencyValue;
}
