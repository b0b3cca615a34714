#pragma once

/// \file
/// Visibility of the library's interface. A host needs nothing from here: on
/// its side both macros are plain default-visibility declarations.

/// Marks a shared library's public entry points and classes: those of
/// libimage_enhance.so and of the reference image processing server beside
/// it. Everything else is hidden.
#define IPS_EXPORT __attribute__((visibility("default")))
/// Keeps a member of an exported class out of the library's interface.
#define IPS_HIDDEN __attribute__((visibility("hidden")))
