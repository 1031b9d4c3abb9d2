// Lock contracts that clang checks (-Wthread-safety): macros over its capability attributes,
// expanding to nothing under other compilers (GCC builds the product; clang only checks it).
#pragma once

#if defined(__clang__)
#define QUORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVEX_THREAD_ANNOTATION(x)
#endif

// A type that is a lock: the analysis tracks which of its objects a thread holds.
#ifndef CAPABILITY
#define CAPABILITY(x) QUORVEX_THREAD_ANNOTATION(capability(x))
#endif

// A type whose objects hold a lock for their lifetime (lock_guard and the like).
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY QUORVEX_THREAD_ANNOTATION(scoped_lockable)
#endif

// A field read or written only while the given lock is held.
#ifndef GUARDED_BY
#define GUARDED_BY(x) QUORVEX_THREAD_ANNOTATION(guarded_by(x))
#endif

// A pointer whose pointee is read or written only while the given lock is held.
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) QUORVEX_THREAD_ANNOTATION(pt_guarded_by(x))
#endif

// Lock order: this lock is taken before (or after) the named ones, never the other way round.
// Checked under -Wthread-safety-beta.
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) QUORVEX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) QUORVEX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif

// The caller must hold the lock (exclusively, or at least shared) when it calls the function.
#ifndef REQUIRES
#define REQUIRES(...) QUORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) QUORVEX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif

// The caller must not hold the lock: the function takes it itself.
#ifndef EXCLUDES
#define EXCLUDES(...) QUORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif

// The function takes (or lets go of) the lock and returns with it held (or released).
#ifndef ACQUIRE
#define ACQUIRE(...) QUORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) QUORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) QUORVEX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif

// The function checks at run time that the lock is held; the analysis takes it as held after.
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) QUORVEX_THREAD_ANNOTATION(assert_capability(x))
#endif

// The function returns a reference to the given lock.
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) QUORVEX_THREAD_ANNOTATION(lock_returned(x))
#endif

// Turns the analysis off for one function whose locking it cannot follow; say why beside it.
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QUORVEX_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif
