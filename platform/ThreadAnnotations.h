/*
 * Defines the annotations with which declarations state which mutex guards a field and which locks
 * a function needs, takes or releases, so that Clang can check this at compile time. Nothing here
 * acts at run time.
 */
#pragma once

// Clang thread-safety analysis attributes. They expand to nothing under other
// compilers, so g++ builds see plain code.
#if defined(__clang__)
#define IPS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define IPS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) IPS_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY IPS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) IPS_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) IPS_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) IPS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) IPS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The caller must already hold the named locks, whereas EXCLUDES says that it must not hold them.
#define REQUIRES(...) IPS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) IPS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) IPS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The first argument is the return value that means the lock was taken.
#define TRY_ACQUIRE(...) IPS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) IPS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) IPS_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) IPS_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS IPS_THREAD_ANNOTATION(no_thread_safety_analysis)
