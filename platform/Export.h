#pragma once

// Marks the library's public entry points and classes; everything else in
// libimage_enhance.so is hidden.
#define IPS_EXPORT __attribute__((visibility("default")))
// Keeps a member of an exported class out of the library's interface.
#define IPS_HIDDEN __attribute__((visibility("hidden")))
